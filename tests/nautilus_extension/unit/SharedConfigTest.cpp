// Reading the sync folder from the agent's shared configuration, and
// following the file as the agent replaces it.

#include <glib.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <chrono>

#include "Scratch.h"
#include "nautilus_extension/SharedConfig.h"

using namespace quillary_sync;

namespace {

// Wraps the body in the XML frame of a property list, so a case states only the part it is about.
std::string plistWith(const std::string& body) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
)" + body + "\n</plist>\n";
}

// The path goes into the XML unescaped, so it must not contain characters such as & or <. Another
// key comes first, which makes the reader look for the right key rather than take the first entry.
std::string folderEntry(const std::string& path) {
    return plistWith(
        "<dict><key>AuthorizedDeletes</key><dict/>"
        "<key>SharedSyncFolderPath</key><string>" +
        path + "</string></dict>");
}

// The file of one case of a table, written when the case has content.
std::string caseFile(const Scratch& scratch, const std::string& name,
                     const std::optional<std::string>& content) {
    // The case's name becomes the file name, so names must be unique within a table and free of
    // slashes. Without content nothing is written, and the returned path leads to no file.
    if (content)
        scratch.file(name + ".plist", *content);
    return scratch.path(name + ".plist");
}

// Writes `content` the way the agent does: a temporary file renamed over the target.
void replaceFile(const Scratch& scratch, const std::string& relative, const std::string& content) {
    // The temporary file lies in the same folder, so the rename stays within one file system and
    // replaces the target in one step: a reader finds the old content or the new, never half of
    // it.
    scratch.file(relative + ".tmp", content);
    // In a helper a failed ASSERT ends only the helper; the test that called it goes on.
    ASSERT_EQ(::rename(scratch.path(relative + ".tmp").c_str(), scratch.path(relative).c_str()), 0);
}

TEST(SharedConfig, ReadsAnAbsoluteSyncFolderAndNothingElse) {
    Scratch scratch;
    struct Case {
        const char* name;
        std::optional<std::string> content;  // absent: no file
        std::optional<std::string> expected;
    };
    // Asked from GLib instead of being written out, so the case "~/Coffer" holds for whoever runs
    // the tests: with the home /home/u the result must be /home/u/Coffer.
    const std::string home = g_get_home_dir();
    const Case cases[] = {
        {"no file", std::nullopt, std::nullopt},
        {"empty file", "", std::nullopt},
        {"not a property list", "SharedSyncFolderPath = /h/Coffer", std::nullopt},
        {"not a dictionary", plistWith("<array><string>/h/Coffer</string></array>"), std::nullopt},
        {"key absent", plistWith("<dict><key>Other</key><string>/h/Coffer</string></dict>"),
         std::nullopt},
        {"not text", plistWith("<dict><key>SharedSyncFolderPath</key><integer>1</integer></dict>"),
         std::nullopt},
        {"empty text", folderEntry(""), std::nullopt},
        {"relative path", folderEntry("Coffer"), std::nullopt},
        {"absolute path", folderEntry("/h/My Coffer ü"), "/h/My Coffer ü"},
        {"home-relative path", folderEntry("~/Coffer"), home + "/Coffer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A missing file, a broken one, a value of the wrong type and a relative path all end in
        // nullopt; the caller is not told which it was.
        EXPECT_EQ(readSharedSyncFolderPath(caseFile(scratch, c.name, c.content)), c.expected);
    }
}

// The answer is true only for a real boolean <true/>. The string "true" does not count, and
// whatever cannot be read gives false, so cloud copies are not reported as deleted by mistake.
TEST(SharedConfig, ReadsWhetherTheAgentDeletesCloudCopies) {
    Scratch scratch;
    struct Case {
        const char* name;
        std::optional<std::string> content;  // absent: no file
        bool expected;
    };
    const Case cases[] = {
        {"no file", std::nullopt, false},
        {"not a property list", "deleteServerCopy = true", false},
        {"key absent", folderEntry("/h/Coffer"), false},
        {"false", plistWith("<dict><key>deleteServerCopy</key><false/></dict>"), false},
        {"true", plistWith("<dict><key>deleteServerCopy</key><true/></dict>"), true},
        {"text, not a boolean",
         plistWith("<dict><key>deleteServerCopy</key><string>true</string>"
                   "</dict>"),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readDeleteServerCopy(caseFile(scratch, c.name, c.content)), c.expected);
    }
}

// Two keys decide together. Without a file, or with the mode cloudOnly, the copies are kept. With
// bidirectional, deleteServerCopy settles it: absent, the deleted items are brought back; true,
// they go to the trash.
TEST(SharedConfig, ReadsWhatBecomesOfTheCloudCopiesOfDeletedItems) {
    Scratch scratch;
    const struct {
        const char* name;
        std::optional<std::string> content;  // absent: no file
        CloudCopies expected;
    } cases[] = {
        {"no file", std::nullopt, CloudCopies::kept},
        {"cloud-only", plistWith("<dict><key>qnSyncMode</key><string>cloudOnly</string></dict>"),
         CloudCopies::kept},
        {"two-way", plistWith("<dict><key>qnSyncMode</key><string>bidirectional</string></dict>"),
         CloudCopies::broughtBack},
        {"two-way, cloud copy deleted",
         plistWith("<dict><key>qnSyncMode</key><string>bidirectional</string>"
                   "<key>deleteServerCopy</key><true/></dict>"),
         CloudCopies::toTrash},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readCloudCopies(caseFile(scratch, c.name, c.content)), c.expected);
    }
}

TEST(SharedConfig, TheFileLiesInTheAgentsDataFolder) {
    // GLib's user data folder follows XDG_DATA_HOME, so the expected path is built from the same
    // call and not from a fixed one.
    EXPECT_EQ(sharedConfigFile(), std::filesystem::path(g_get_user_data_dir()) /
                                      "com.quillary.quillary.sync" / "shared-config.plist");
}

// Turns the default main context until `done` holds; fails after a long grace
// period instead of hanging when the event never comes.
template <typename Predicate>
bool turnMainLoopUntil(Predicate done) {
    // The steady clock does not jump when the system time is changed, so the 30 seconds are real
    // ones.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The condition is checked before the first turn, so one that already holds returns at once.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // FALSE keeps the call from blocking when no event is waiting; otherwise the deadline
        // might never be looked at again. The pause of 2 ms below keeps the loop from using a
        // whole processor.
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
    return true;
}

TEST(SharedConfigWatcher, FollowsTheFileAsTheAgentReplacesAndRemovesIt) {
    Scratch scratch;
    scratch.folder("agent");
    const std::string file = "agent/shared-config.plist";
    replaceFile(scratch, file, folderEntry("/h/First"));

    // Declared before the watcher and so destroyed after it, since the callback writes into it.
    std::vector<std::optional<std::string>> seen;
    SharedConfigWatcher watcher(scratch.path(file), [&](auto path) { seen.push_back(path); });
    // The constructor itself reports the current state, before the main loop has turned. The
    // ASSERT also makes sure that seen is not empty, which the calls of back() below need.
    ASSERT_EQ(seen, (std::vector<std::optional<std::string>>{"/h/First"}));

    replaceFile(scratch, file, folderEntry("/h/Second"));
    // Looks at the latest report only, so repeated or intermediate reports do not fail the test.
    ASSERT_TRUE(turnMainLoopUntil([&] { return seen.back() == "/h/Second"; }));

    // A removed file is reported as nullopt, and watching has to go on afterwards: the third
    // replacement below creates the file anew.
    std::filesystem::remove(scratch.path(file));
    ASSERT_TRUE(turnMainLoopUntil([&] { return seen.back() == std::nullopt; }));

    replaceFile(scratch, file, folderEntry("/h/Third"));
    ASSERT_TRUE(turnMainLoopUntil([&] { return seen.back() == "/h/Third"; }));
}

TEST(SharedConfigWatcher, NoticesTheAgentsFolderCreatedLater) {
    Scratch scratch;
    std::vector<std::optional<std::string>> seen;
    // Neither the file nor its folder exists yet; the watcher must still start, with nullopt as
    // its first report.
    SharedConfigWatcher watcher(scratch.path("agent/shared-config.plist"),
                                [&](auto path) { seen.push_back(path); });
    ASSERT_EQ(seen, (std::vector<std::optional<std::string>>{std::nullopt}));
    // The main loop does not turn between creating the folder and writing the file, so the watcher
    // must also find a file that was there before it learnt of the folder.
    scratch.folder("agent");
    replaceFile(scratch, "agent/shared-config.plist", folderEntry("/h/Coffer"));
    ASSERT_TRUE(turnMainLoopUntil([&] { return seen.back() == "/h/Coffer"; }));
}

}  // namespace
