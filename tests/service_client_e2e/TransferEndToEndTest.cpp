/*
 * Sends files through the service to the local back end and back, and checks contents, checksums
 * and leftover files. A typical test writes a file of repeatable pseudo-random bytes, uploads it,
 * arms a fault and then downloads it. agentFiles lists what remains in the test home, which shows
 * whether a failed transfer left anything besides the test's own file. Faults are armed after the
 * setup upload, so that they do not hit it.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <random>

#include "EndToEndFixture.h"

using namespace qn::testing;
namespace fs = std::filesystem;

namespace {

// The same seed gives the same bytes on every run. Data is made in chunks of 65536 words of 8
// bytes, 512 KiB, so a 100 MiB file takes 200 chunks and little memory.
void writeRandomFile(const fs::path& path, size_t size, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::ofstream out(path, std::ios::binary);
    std::vector<uint64_t> chunk(1 << 16);
    for (size_t written = 0; written < size;) {
        for (auto& word : chunk)
            word = rng();
        // The last chunk is cut to what is left: a size of 5000 writes the first 5000 bytes of one
        // chunk.
        const size_t n = std::min(size - written, chunk.size() * sizeof(uint64_t));
        out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
        written += n;
    }
}

bool sameContents(const fs::path& a, const fs::path& b) {
    if (fs::file_size(a) != fs::file_size(b))
        return false;
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> bx(1 << 20), by(1 << 20);
    // The read that meets the end of a file fails the stream and so ends the loop, but its bytes
    // still have to be compared; gcount says how many there are.
    while (x && y) {
        x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
        y.read(by.data(), static_cast<std::streamsize>(by.size()));
        if (x.gcount() != y.gcount() ||
            !std::equal(bx.begin(), bx.begin() + x.gcount(), by.begin()))
            return false;
    }
    return true;
}

std::string md5Of(const fs::path& path) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read is usually short, and empty when the size is a multiple of 1 MiB; gcount
        // keeps stale buffer bytes out of the digest.
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(in.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &size);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        // High half first: a byte of 0xaf becomes "af", and the 16 bytes of an MD5 become 32
        // lower-case characters.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Files of the test home other than the server's data and the agent's logs,
// in name order.
std::vector<fs::path> agentFiles(const TempHome& home, const DevServer& server) {
    std::vector<fs::path> files;
    for (const auto& file : filesOf(home)) {
        // filesOf has already dropped the logs. A path that has to climb out with ".." lies
        // outside the folder that holds the server's data.
        if (file.lexically_relative(server.dataDir().parent_path()).native().starts_with(".."))
            files.push_back(file);
    }
    // Directory order is unspecified, and the tests compare whole lists.
    std::sort(files.begin(), files.end());
    return files;
}

TEST_F(EndToEnd, AHundredMebibyteFileGoesUpAndComesBackByteForByte) {
    const fs::path original = home.root() / "big.bin";
    writeRandomFile(original, 100u << 20, 7);
    const CofferDocument uploaded = uploadDocument("big.bin", original);
    ASSERT_EQ(uploaded.status, "UPLOADED");
    EXPECT_EQ(uploaded.fileSize, int64_t{100} << 20);
    EXPECT_EQ(uploaded.md5, md5Of(original));

    const fs::path copy = service->downloadCofferDocument(uploaded);
    EXPECT_TRUE(sameContents(original, copy));
    // The name big.bin sorts before the tmp folder of the copy. A leftover partial file would make
    // the list longer.
    EXPECT_EQ(agentFiles(home, server), (std::vector<fs::path>{original, copy}));
}

TEST_F(EndToEnd, AnExhaustedQuotaRefusesTheUploadBeforeAnyByteIsSent) {
    const fs::path file = home.root() / "data.bin";
    writeRandomFile(file, 5000, 1);
    // One byte less than the file needs.
    control("PATCH", "/control/users/alice", {{"storageLimit", 4999}});
    const CofferDocument created =
        service->createDocument("data.bin", "", std::chrono::system_clock::now(), std::nullopt);
    // Reset after the document is created, so the counts below cover the upload call alone.
    control("DELETE", "/control/counters");
    try {
        service->uploadToPresignedURL(file, created.presignedUploadUrl.value());
        ADD_FAILURE() << "the upload went ahead";
    } catch (const QNError& error) {
        EXPECT_EQ(error.domain(), "QNAPIService");
        EXPECT_EQ(error.code(), 413);
    }
    EXPECT_EQ(requestCount("PUT /storage/{key}"), 0);
    EXPECT_EQ(requestCount("GET /api/usage"), 1);
}

TEST_F(EndToEnd, ADroppedOrCorruptedAnswerFailsAndLeavesNoFile) {
    const fs::path file = home.root() / "doc.bin";
    writeRandomFile(file, 3 << 20, 3);
    const CofferDocument doc = uploadDocument("doc.bin", file);

    // The domain is compared only when a case gives one; otherwise any QNError will do.
    struct Case {
        nlohmann::json fault;
        std::string domain;
    };
    const Case cases[] = {
        {{{"path", "/storage/*"}, {"method", "GET"}, {"dropAfterBytes", 1 << 20}},
         "TransportError"},
        {{{"path", "/api/coffer/documents/*/download"}, {"corruptBody", true}}, ""},
    };
    for (const Case& c : cases) {
        // Drops the previous case's fault, so each case meets only its own.
        control("DELETE", "/control/faults");
        addFault(c.fault);
        try {
            service->downloadCofferDocument(doc);
            ADD_FAILURE() << c.fault.dump() << ": the download succeeded";
        } catch (const QNError& error) {
            if (!c.domain.empty()) {
                EXPECT_EQ(error.domain(), c.domain) << error.fullDescription();
            }
        }
        EXPECT_EQ(agentFiles(home, server), std::vector<fs::path>{file}) << c.fault.dump();
    }

    // An upload cut short is a failure too, and the back end keeps the old content.
    control("DELETE", "/control/faults");
    // Cuts the transfer after 1 MiB of a 3 MiB file.
    addFault({{"path", "/storage/*"}, {"method", "PUT"}, {"dropAfterBytes", 1 << 20}});
    const CofferDocument update =
        service->updateDocument(doc.id, "doc.bin", std::chrono::system_clock::now(), std::nullopt);
    EXPECT_THROW(service->uploadToPresignedURL(file, update.presignedUploadUrl.value()), QNError);
    EXPECT_EQ(service->getDocumentDetails(doc.id).md5, doc.md5);
}

// A flipped byte in the middle of the contents keeps the length: the download
// arrives whole and its MD5, which the download task compares with the
// document's, gives it away.
TEST_F(EndToEnd, ACorruptedContentArrivesWithAnotherMd5) {
    const fs::path file = home.root() / "doc.bin";
    writeRandomFile(file, 1 << 20, 5);
    const CofferDocument doc = uploadDocument("doc.bin", file);
    // Armed after the upload and limited to GET, so the stored content and its recorded MD5 stay
    // those of the file.
    addFault({{"path", "/storage/*"}, {"method", "GET"}, {"corruptBody", true}});
    const fs::path copy = service->downloadCofferDocument(doc);
    EXPECT_EQ(fs::file_size(copy), fs::file_size(file));
    EXPECT_NE(md5Of(copy), doc.md5.value());
}

// The planted name aims at a sentinel folder the test makes beside the
// temporary folder, so that a regression can only write there.
TEST_F(EndToEnd, AHostileNameFromAnotherDeviceStaysInsideTheTemporaryFolder) {
    // From the private download folder the first ".." leads to tmp and the second to the home's
    // root, so the name, if used as it is, would end up in this folder.
    const fs::path sentinel = home.root() / "sentinel";
    writeFile(sentinel / "kept.txt", "untouched");
    const std::string hostile = "../../sentinel/x.desktop";  // from <root>/tmp/QNCofferSync-dl-*/
    control(
        "POST", "/control/items",
        {{"user", "alice"}, {"name", hostile}, {"content", "[Desktop Entry]\nExec=sh -c evil\n"}});
    const QNListingPage page = service->fetchCofferDocuments("", 0, 10);
    ASSERT_EQ(page.documents.size(), 1u);
    const CofferDocument& planted = page.documents[0];
    EXPECT_EQ(planted.name, hostile);

    const fs::path file = service->downloadCofferDocument(planted);
    // The file's parent is the private download folder and the parent of that is tmp, so the name
    // added no level of its own.
    EXPECT_EQ(file.parent_path().parent_path(), home.root() / "tmp");
    EXPECT_TRUE(file.parent_path().filename().string().starts_with("QNCofferSync-dl-"));
    EXPECT_EQ(readFile(file), "[Desktop Entry]\nExec=sh -c evil\n");
    EXPECT_EQ(agentFiles(home, server), (std::vector<fs::path>{sentinel / "kept.txt", file}));
    EXPECT_EQ(filesBelow(sentinel), std::vector<fs::path>{sentinel / "kept.txt"});
    EXPECT_EQ(readFile(sentinel / "kept.txt"), "untouched");
}

}  // namespace
