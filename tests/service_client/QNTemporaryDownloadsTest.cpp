/*
 * Checks that a process stages its downloads in a private folder under the temporary directory,
 * and that building a QNFileTransferManager clears away the folders of processes that are gone.
 * Both tests run under a TempHome; the second fills its tmp directory with look-alike folders and
 * then sees which survive. Ownership is read from the process id in the folder name, so the names
 * are built from real ids.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TransferTestSupport.h"

using namespace qn::testing;
namespace fs = std::filesystem;

namespace {

// The id of a process that has just ended.
pid_t endedProcessId() {
    const pid_t child = ::fork();
    // _exit skips the exit handlers and stdio buffers the child copied from the test process.
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    // The child has been reaped by now. Unreaped, it would remain a zombie whose id still exists.
    return child;
}

fs::path makeFolder(const fs::path& root, const std::string& name) {
    fs::create_directories(root / name);
    writeFile(root / name / "part-abcdef", "stale bytes");
    return root / name;
}

}  // namespace

TEST(TemporaryDownloads, ThePrivateFolderIsOnlyTheUsersAndNamedAfterTheProcess) {
    TempHome home;
    QNTemporaryDownloads temporary([] { return qn::folders::temp(); });
    const fs::path folder = temporary.folder();
    EXPECT_EQ(folder.parent_path(), home.root() / "tmp");
    EXPECT_TRUE(folder.filename().string().starts_with("QNCofferSync-dl-" +
                                                       std::to_string(::getpid()) + "-"));
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also holds, leaving the permissions alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const fs::path a = temporary.reserveFile("doc-");
    const fs::path b = temporary.reserveFile("doc-");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.parent_path(), folder);

    // A folder removed behind the agent's back is made again.
    fs::remove_all(folder);
    EXPECT_TRUE(fs::is_directory(temporary.folder()));
}

TEST(TemporaryDownloads, CreatingAManagerRemovesOnlyTheLeftoversOfEndedProcesses) {
    TempHome home;
    const fs::path root = home.root() / "tmp";
    const std::string self = std::to_string(::getpid());
    const fs::path ended =
        makeFolder(root, "QNCofferSync-dl-" + std::to_string(endedProcessId()) + "-a1B2c3");
    // This process's own id with a suffix it did not make: a leftover of an earlier process that
    // had the same id.
    const fs::path reusedId = makeFolder(root, "QNCofferSync-dl-" + self + "-zzzzzz");
    // The parent is still alive, so its folder must stay.
    const fs::path running =
        makeFolder(root, "QNCofferSync-dl-" + std::to_string(::getppid()) + "-q1w2e3");
    const fs::path unrelated = makeFolder(root, "QNCofferSync-dl-notapid-123456");
    const fs::path other = makeFolder(root, "someone-elses-folder");
    // The name matches but it is a link. The check below is on the target's contents, which a
    // cleanup following the link would delete.
    fs::create_directory_symlink(other, root / "QNCofferSync-dl-1-linkkk");

    QNTemporaryDownloads temporary([] { return qn::folders::temp(); });
    // Made before the manager, so that the cleanup meets a folder in use whose id equals that of
    // reusedId.
    const fs::path current = temporary.folder();
    QNFileTransferManager manager(nullptr, temporary);

    EXPECT_FALSE(fs::exists(ended));
    EXPECT_FALSE(fs::exists(reusedId));
    EXPECT_TRUE(fs::exists(running));
    EXPECT_TRUE(fs::exists(unrelated));
    EXPECT_TRUE(fs::exists(other / "part-abcdef"));
    EXPECT_TRUE(fs::is_directory(current));
}
