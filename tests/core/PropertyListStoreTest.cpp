/*
 * Checks the property list values, their XML form and the stores that keep them in a file. A store
 * writes its dictionary as a plist, its reads wait for earlier changes, and they also notice when
 * someone else has changed the file. Content that cannot be parsed reads as empty, and a value
 * that XML cannot hold leaves the file alone. For changes that depend on the current value, update
 * joins the read and the write in one step. Apart from the shared instance, the stores live in a
 * temporary home.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "core/config/QNSharedConfig.h"
#include "support/TempHome.h"

using qn::PlistValue;
using qn::testing::modeOf;
using qn::testing::readFile;
using qn::testing::TempHome;
using qn::testing::writeFile;

namespace {

// Only builds the path and creates nothing, which the test for a store without a file depends on.
std::filesystem::path sharedFolder(const TempHome& home) {
    return home.dataHome() / "com.quillary.quillary.sync";
}

}  // namespace

TEST(PlistValue, RoundTripsEveryKindThroughXml) {
    const auto date = qn::fromSecondsSince1970(1'700'000'000.0);  // XML keeps whole seconds
    // The entries are chosen for what a text format easily loses: the sign, an integer beyond 32
    // bits, characters that XML must escape, the bytes 0 and 255, and a key with slashes inside a
    // nested dictionary.
    PlistValue::Dictionary dict{
        {"bool", true},
        {"negative", -5},
        {"big", int64_t{1} << 40},
        {"real", 1.5},
        {"text", "a<b & \"c\" / é"},
        {"date", date},
        {"data", PlistValue::Data{{0, 1, 255}}},
        {"array", PlistValue::Array{1, "two"}},
        {"nested", PlistValue::Dictionary{{"/a/b.txt", date}}},
    };
    const auto xml = qn::plist::toXml(dict);
    ASSERT_TRUE(xml);
    EXPECT_NE(xml->find("<plist version=\"1.0\">"), std::string::npos);
    EXPECT_EQ(qn::plist::parse(*xml), PlistValue(dict));
}

TEST(PlistValue, RefusesWhatXmlCannotCarry) {
    // The values are malformed UTF-8, a control character that XML 1.0 forbids, a number that is
    // not a number, a date about 95 years before 1970, and a malformed key.
    for (const PlistValue& value :
         {PlistValue("bad\xff"), PlistValue("bell\x07"), PlistValue(std::nan("")),
          PlistValue(qn::fromSecondsSince1970(-3e9)),
          PlistValue(PlistValue::Dictionary{{"k\xfe", 1}})}) {
        // The array around the value shows that one bad element deep inside makes the whole
        // conversion fail instead of being left out.
        EXPECT_FALSE(qn::plist::toXml(PlistValue::Array{value}));
    }
    // Tab and line feed are among the few control characters that XML does allow.
    EXPECT_TRUE(qn::plist::toXml(PlistValue("tab\tline\n")));
}

TEST(SharedConfig, ReadsNothingAndCreatesNothingWithoutAFile) {
    TempHome home;
    QNSharedConfig store(sharedFolder(home));
    EXPECT_FALSE(store.boolForKey("k"));
    EXPECT_FALSE(store.stringForKey("k"));
    EXPECT_FALSE(store.objectForKey("k"));
    EXPECT_FALSE(store.dictionaryForKey("k"));
    // With no change made, even an explicit synchronize must not create the folder.
    store.synchronize();
    EXPECT_FALSE(std::filesystem::exists(sharedFolder(home)));
}

TEST(SharedConfig, FirstChangeCreatesFolderAndFileAndReadsSeeIt) {
    TempHome home;
    QNSharedConfig store(sharedFolder(home));
    // The value comes first and the key second, also when both are texts, as in the next call.
    store.set(true, "flag");
    store.set("text", "name");
    store.set(7, "count");
    EXPECT_TRUE(store.boolForKey("flag"));  // a read after a change waits for it
    const auto file = sharedFolder(home) / "shared-config.plist";
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_NE(readFile(file).find("<key>name</key>"), std::string::npos);

    // Kinds are not converted.
    EXPECT_FALSE(store.stringForKey("count"));
    EXPECT_FALSE(store.boolForKey("name"));
    EXPECT_EQ(store.objectForKey("count"), PlistValue(7));

    // Setting nullopt removes the key, just as removeObject does below; the other entries stay.
    store.set(std::nullopt, "name");
    EXPECT_FALSE(store.objectForKey("name"));
    store.removeObject("flag");
    EXPECT_FALSE(store.objectForKey("flag"));
    EXPECT_EQ(store.objectForKey("count"), PlistValue(7));

    // No temporary file is left behind.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(sharedFolder(home)))
        ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(SharedConfig, DamagedOrNonDictionaryFileReadsEmptyAndIsReplacedByTheNextChange) {
    TempHome home;
    const auto file = sharedFolder(home) / "shared-config.plist";
    // Three kinds of damage: no plist at all, a well-formed plist whose root is an array, and a
    // document that breaks off after a key.
    for (const std::string& content :
         {std::string("not a plist"),
          std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string>"
                      "</array></plist>"),
          std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>")}) {
        // Written before the store is created, so each round starts from damaged content and not
        // from what the previous round saved.
        writeFile(file, content);
        QNSharedConfig store(sharedFolder(home));
        EXPECT_FALSE(store.objectForKey("a"));
        store.set("kept", "b");
        EXPECT_EQ(store.stringForKey("b"), "kept");
        const auto reread = qn::plist::parse(readFile(file));
        ASSERT_TRUE(reread);
        // Comparing the whole file proves that nothing of the old content was merged into the new
        // dictionary.
        EXPECT_EQ(*reread, PlistValue(PlistValue::Dictionary{{"b", "kept"}}));
    }
}

TEST(SharedConfig, UnstorableValueLeavesTheFileAsItWas) {
    TempHome home;
    QNSharedConfig store(sharedFolder(home));
    store.set("first", "a");
    // Waits until the change is on disk. readFile bypasses the store and so does not wait, and the
    // comparison below needs the finished file.
    store.synchronize();
    const auto file = sharedFolder(home) / "shared-config.plist";
    const std::string before = readFile(file);
    // The refusal reaches the caller neither as an exception nor as a result. The change is
    // dropped, while the value stored before stays in the file and in later reads.
    store.set("bad\xff", "b");
    store.synchronize();
    EXPECT_EQ(readFile(file), before);
    EXPECT_EQ(store.stringForKey("a"), "first");
}

TEST(SharedConfig, ChangeIsSeenByAReadOnAnotherThread) {
    TempHome home;
    QNSharedConfig store(sharedFolder(home));
    for (int i = 0; i < 20; ++i) {
        store.set(i, "n");
        std::optional<PlistValue> seen;
        // Joining at once means the reader has filled seen before it is compared. The read must
        // already give this round's number, not that of the round before.
        std::thread([&] { seen = store.objectForKey("n"); }).join();
        ASSERT_EQ(seen, PlistValue(i));
    }
}

TEST(SharedConfig, ChangesWrittenByAnotherWriterAreSeenByTheNextRead) {
    TempHome home;
    QNSharedConfig first(sharedFolder(home));
    QNSharedConfig second(sharedFolder(home));
    first.set("one", "k");
    // The second store knows nothing of changes still pending in the first, so they must be in the
    // file before it reads.
    first.synchronize();
    EXPECT_EQ(second.stringForKey("k"), "one");

    // Someone edits the file in place.
    const auto file = sharedFolder(home) / "shared-config.plist";
    // "one" and "two" are equally long, so the size of the file may not give the first edit away.
    // Both texts are strings, the "3" included.
    for (const char* text : {"two", "3"}) {
        writeFile(file, *qn::plist::toXml(PlistValue::Dictionary{{"k", text}}));
        EXPECT_EQ(first.stringForKey("k"), text);
    }
    // Once the file is gone the key must be absent, not answered from what was read earlier.
    std::filesystem::remove(file);
    EXPECT_FALSE(first.objectForKey("k"));
}

// Four threads add 25 different paths each, so 100 entries must remain. If reading and writing
// were separate steps, two writers could start from the same dictionary and the later one would
// wipe out the other's entry.
TEST(SharedConfig, AtomicUpdateKeepsEveryConcurrentWritersEntries) {
    TempHome home;
    QNSharedConfig store(sharedFolder(home));
    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    const auto when = qn::fromSecondsSince1970(1'700'000'000.0);
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop changes it while the threads run. The rest is captured by
        // reference and stays alive until the joins below.
        writers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string path = "/f/" + std::to_string(t) + "-" + std::to_string(i);
                // The updater gets the current value, or nullopt if the key is absent, and returns
                // the one to store. An absent or non-dictionary value starts an empty dictionary
                // here.
                store.update("AuthorizedDeletes", [&, path](std::optional<PlistValue> current) {
                    auto entries = current
                                       ? current->asDictionary().value_or(PlistValue::Dictionary{})
                                       : PlistValue::Dictionary{};
                    entries.insert_or_assign(path, when);
                    return std::optional<PlistValue>(entries);
                });
            }
        });
    }
    for (auto& w : writers)
        w.join();
    const auto entries = store.dictionaryForKey("AuthorizedDeletes");
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), static_cast<size_t>(kThreads * kEach));
}

TEST(SharedConfig, UpdaterMayReadTheStoreItself) {
    TempHome home;
    QNSharedConfig store(sharedFolder(home));
    store.set(2, "factor");
    // The updater calls back into the store that is running it, so update must not hold a lock
    // that the read would wait for. The factor 2 times 21 gives 42.
    store.update("n", [&](std::optional<PlistValue>) {
        return std::optional<PlistValue>(store.objectForKey("factor")->asInteger().value() * 21);
    });
    EXPECT_EQ(store.objectForKey("n"), PlistValue(42));
}

TEST(SharedConfig, SharedInstanceLivesInTheDataFolderOfTheBundleIdentifier) {
    // Built without a temporary home, so only the last part of the path is compared; what lies
    // above it depends on the environment.
    const auto& folder = QNSharedConfig::shared()->containerURL();
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->filename(), "com.quillary.quillary.sync");
}

TEST(UserDefaults, KeepsItsOwnFileInTheConfigFolder) {
    TempHome home;
    // The folder name is the same as for the shared configuration, but it sits under the config
    // home and the file is defaults.plist, so the two stores do not meet.
    QNUserDefaults defaults(home.configHome() / "com.quillary.quillary.sync");
    defaults.set("1.0", "qnLastAppVersion");
    EXPECT_EQ(defaults.stringForKey("qnLastAppVersion"), "1.0");
    EXPECT_TRUE(std::filesystem::exists(home.configHome() / "com.quillary.quillary.sync" /
                                        "defaults.plist"));
}

// The settings (the sync folder's path among them) are the owner's only.
TEST(SharedConfig, TheFolderAndTheFileAreTheOwnersOnly) {
    TempHome home;
    const auto folder = sharedFolder(home);
    const auto file = folder / QNSharedConfig::fileName;
    {
        QNSharedConfig store(folder);
        store.set(true, "qnDetailedLogging");
        store.synchronize();
    }
    // 0700 lets only the owner list and enter the folder, and 0600 lets only the owner read and
    // write the file.
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(file), 0600);

    // Left open by an earlier version: tightened when the store is next created.
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    std::filesystem::permissions(file, std::filesystem::perms(0644));
    // Creating the store is enough to tighten both modes: they are checked before any key is read
    // or changed. The last check makes sure that the content survived.
    QNSharedConfig again(folder);
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(file), 0600);
    EXPECT_TRUE(again.boolForKey("qnDetailedLogging"));
}
