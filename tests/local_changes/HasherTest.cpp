#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "local_changes/QNHasher.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;
using namespace qn::testing;

namespace {

constexpr size_t kMiB = 1 << 20;

std::string patterned(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + i / 4099) % 251);
    return bytes;
}

// The digest of the bytes taken in one piece, as the reference.
std::string oneShotMd5(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    size_t length = 0;
    EVP_Q_digest(nullptr, "MD5", nullptr, bytes.data(), bytes.size(), digest, &length);
    std::string text;
    char pair[3];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        text += pair;
    }
    return text;
}

class Hasher : public ::testing::Test {
  protected:
    fs::path dir() const { return home_.root() / "items"; }
    TempHome home_;
};

}  // namespace

TEST_F(Hasher, DigestsEqualTheOnePieceDigestAcrossChunkBoundaries) {
    for (size_t size : {size_t{0}, size_t{1}, kMiB - 1, kMiB, kMiB + 1, 3 * kMiB}) {
        const std::string bytes = patterned(size);
        const fs::path file = dir() / ("f" + std::to_string(size));
        writeFile(file, bytes);
        const auto digest = QNHasher::md5(file);
        ASSERT_TRUE(digest) << size;
        EXPECT_EQ(*digest, oneShotMd5(bytes)) << size;
        EXPECT_EQ(digest->size(), 32u);
        EXPECT_EQ(digest->find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    EXPECT_EQ(QNHasher::md5(dir() / "f0"), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(Hasher, UnreadableItemsGiveNoDigestAndOneErrorLine) {
    fs::create_directories(dir() / "folder");
    ASSERT_EQ(::mkfifo((dir() / "pipe").c_str(), 0600), 0);
    // A pipe without a writer would block a plain open or read for ever.
    for (const char* name : {"missing", "folder", "pipe"}) {
        LogCapture log;
        EXPECT_EQ(QNHasher::md5(dir() / name), std::nullopt) << name;
        ASSERT_EQ(log.lines().size(), 1u) << name;
        EXPECT_TRUE(log.lines()[0].starts_with("[ERROR] Failed to calculate MD5 hash for " +
                                               (dir() / name).string() + ": "))
            << log.lines()[0];
    }
}

// A link is left out, not read through: no digest, and one notice per link
// however often it is met, instead of an error line each time.
TEST_F(Hasher, ALinkGivesNoDigestAndOneNoticeForAllItsHashes) {
    writeFile(dir() / "target", "secret");
    fs::create_symlink(dir() / "target", dir() / "file-link");
    fs::create_directory_symlink(dir(), dir() / "folder-link");
    fs::create_symlink(dir() / "missing", dir() / "dangling");
    for (const char* name : {"file-link", "folder-link", "dangling"}) {
        LogCapture log;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(QNHasher::md5(dir() / name), std::nullopt) << name;
        EXPECT_EQ(log.lines(), std::vector<std::string>{"[INFO] Symbolic link left out of sync: " +
                                                        (dir() / name).string()})
            << name;
    }
}

TEST_F(Hasher, MetadataDescribesTheItemItselfWithNanosecondTimes) {
    writeFile(dir() / "file", "12345");
    fs::create_hard_link(dir() / "file", dir() / "second-link");
    fs::create_directories(dir() / "folder");
    fs::create_symlink(dir() / "file", dir() / "link");
    const timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 123'456'789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir() / "file").c_str(), times, 0), 0);

    struct stat fileStat {
    }, linkStat{}, folderStat{};
    ASSERT_EQ(::stat((dir() / "file").c_str(), &fileStat), 0);
    ASSERT_EQ(::lstat((dir() / "link").c_str(), &linkStat), 0);
    ASSERT_EQ(::stat((dir() / "folder").c_str(), &folderStat), 0);

    const auto file = QNHasher::metadata(dir() / "file");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->inode, static_cast<int64_t>(fileStat.st_ino));
    EXPECT_EQ(file->fileSize, 5);
    EXPECT_EQ(file->linkCount, 2);
    EXPECT_EQ(file->device, static_cast<int64_t>(fileStat.st_dev));
    EXPECT_EQ(file->modificationDate,
              qn::fromSecondsSince1970(1'600'000'000) + std::chrono::nanoseconds(123'456'789));
    EXPECT_TRUE(file->isRegularFile());

    const auto link = QNHasher::metadata(dir() / "link");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->inode, static_cast<int64_t>(linkStat.st_ino));
    EXPECT_NE(link->inode, file->inode);
    EXPECT_TRUE(link->isSymbolicLink());

    const auto folder = QNHasher::metadata(dir() / "folder");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->inode, static_cast<int64_t>(folderStat.st_ino));
    EXPECT_EQ(folder->fileSize, static_cast<int64_t>(folderStat.st_size));
    EXPECT_TRUE(folder->isDirectory());
}

TEST_F(Hasher, NamesAreUsedAsTheirBytesOnDisk) {
    // One name in decomposed form, one that is not UTF-8 at all.
    for (const std::string& name : {std::string("Cafe\xCC\x81.txt"), std::string("bad\xFFname")}) {
        writeFile(dir() / name, "x");
        EXPECT_TRUE(QNHasher::metadata(dir() / name)) << name;
        EXPECT_EQ(QNHasher::md5(dir() / name), oneShotMd5("x"));
    }
}

TEST_F(Hasher, AMissingItemGivesNoMetadataAndOneErrorLine) {
    LogCapture log;
    EXPECT_EQ(QNHasher::metadata(dir() / "missing"), std::nullopt);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with("[ERROR] Failed to get metadata for " +
                                           (dir() / "missing").string() + ": "));
}
