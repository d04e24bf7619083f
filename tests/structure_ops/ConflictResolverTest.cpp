// The queue of conflicts and the choice of a resolution by the user's policy.
#include <gtest/gtest.h>

#include "platform/Dates.h"
#include "structure_ops/QNConflictResolver.h"
#include "structure_ops/StructureFixture.h"

using namespace qn::testing;
using namespace std::chrono_literals;

namespace {

// Records which resolution was asked for which item.
class RecordingResolutions final : public QNConflictResolutions {
  public:
    // The answer given to the resolver by all four resolutions; false plays a resolution that
    // failed.
    bool result = true;
    std::vector<std::string> calls;

    bool resolveByUploading(const QNFileRecord& record, const CofferDocument&,
                            QNConflictType) override {
        return note("upload", record);
    }
    bool resolveByDownloading(const QNFileRecord& record, const CofferDocument&) override {
        return note("download", record);
    }
    bool resolveByKeepingBoth(const QNFileRecord& record, const CofferDocument&) override {
        return note("both", record);
    }
    bool resolveByMakingRoom(const QNFileRecord& record, const CofferDocument&,
                             const std::string&) override {
        return note("room", record);
    }

  private:
    // The call is noted before the answer is returned, so a failing resolution is recorded too.
    // Only the file name is kept, which lets the tests compare against "upload a.txt" without
    // knowing the temporary folder.
    bool note(const std::string& what, const QNFileRecord& record) {
        calls.push_back(what + " " + std::filesystem::path(record.path).filename().string());
        return result;
    }
};

// Drives the resolver with recorded resolutions in place of real ones, so these tests check which
// choice is made and not what it does to files or the cloud.
class ConflictResolverTest : public StructureTest {
  protected:
    // The local time is parsed here and has to be readable. The cloud time stays the raw text of
    // the document, which is how a test can hand the resolver a time such as "not a time".
    QNConflictEvent conflict(const std::string& name, const char* localTime,
                             const std::string& cloudTime,
                             QNConflictType type = QNConflictType::versionConflict) {
        QNFileRecord record;
        record.path = key(name);
        record.hash = "0cc175b9c0f1b6a831c399e269772661";
        record.lastModified = qn::dates::parseRfc3339(localTime).value();
        record.status = QNFileStatus::conflicted;
        CofferDocument doc;
        doc.id = "doc-" + name;
        doc.name = name;
        doc.updatedAt = cloudTime;
        return QNConflictEvent(record, doc, type);
    }
    // Each call builds a new resolver, while the calls it makes collect in the shared resolutions_
    // across the whole test.
    QNConflictResolver resolver() { return QNConflictResolver(structureContext(), resolutions_); }

    RecordingResolutions resolutions_;
};

TEST_F(ConflictResolverTest, EachPolicyChoosesItsResolutionForEveryKindOfConflict) {
    struct Case {
        QNConflictPolicy policy;
        const char* resolution;
    };
    const Case cases[] = {{QNConflictPolicy::keepLocal, "upload"},
                          {QNConflictPolicy::keepCloud, "download"},
                          {QNConflictPolicy::keepBoth, "both"}};
    for (const auto& c : cases) {
        // Emptied for each policy, so the comparison below sees just the two calls made under it,
        // one for each kind of conflict.
        resolutions_.calls.clear();
        for (auto type : {QNConflictType::versionConflict, QNConflictType::collision})
            resolver().resolveConflictAutomatically(
                conflict("a.txt", "2024-05-01T09:30:00Z", "2024-05-01T09:31:00Z", type), c.policy);
        EXPECT_EQ(resolutions_.calls,
                  (std::vector<std::string>{std::string(c.resolution) + " a.txt",
                                            std::string(c.resolution) + " a.txt"}));
    }
}

TEST_F(ConflictResolverTest, KeepNewestComparesOnTheServersClock) {
    cloud_->serverTime = clock_->now() + 120s;
    // 60 s older than the cloud's version on this clock, 60 s newer on the server's.
    resolver().resolveConflictAutomatically(
        conflict("a.txt", "2024-05-01T09:29:00Z", "2024-05-01T09:30:00Z"),
        QNConflictPolicy::keepNewest);
    // With the server 120 s ahead, the local 09:29:00 counts as 09:31:00 and beats the cloud's
    // 09:30:00, so the local copy is uploaded.
    EXPECT_EQ(resolutions_.calls, std::vector<std::string>{"upload a.txt"});
    EXPECT_TRUE(log_.contains("[INFO] ⚡ Clock offset: 120.0s (server ahead of local)"));

    // Without a server time the local clock is used as it stands: 09:29:00 is older than 09:30:00,
    // and the same pair of times now ends in a download.
    cloud_->serverTime.reset();
    resolver().resolveConflictAutomatically(
        conflict("b.txt", "2024-05-01T09:29:00Z", "2024-05-01T09:30:00Z"),
        QNConflictPolicy::keepNewest);
    EXPECT_EQ(resolutions_.calls.back(), "download b.txt");
    EXPECT_EQ(log_.count("[WARNING] ⚡ Could not fetch server time, using local clock: Could not "
                         "parse server Date header"),
              1u);

    resolver().resolveConflictAutomatically(conflict("c.txt", "2024-05-01T09:29:00Z", "not a time"),
                                            QNConflictPolicy::keepNewest);
    // A cloud time that can't be read leaves nothing to compare, so both versions are kept rather
    // than one being guessed the newer.
    EXPECT_EQ(resolutions_.calls.back(), "both c.txt");
}

TEST_F(ConflictResolverTest, TheQueueIsSettledInOrderThenEmptiedWithOneSyncRequest) {
    queue(conflict("1.txt", "2024-05-01T09:30:00Z", "2024-05-01T09:31:00Z"));
    // A collision between two version conflicts shows that the queue is worked through by position
    // and not grouped by kind.
    queue(conflict("2.txt", "2024-05-01T09:30:00Z", "2024-05-01T09:31:00Z",
                   QNConflictType::collision));
    queue(conflict("3.txt", "2024-05-01T09:30:00Z", "2024-05-01T09:31:00Z"));
    // presentQueuedConflicts takes no policy argument; it uses the one in the settings, so this
    // has to be set before the call.
    settings_->setConflictPolicy(QNConflictPolicy::keepCloud);

    resolver().presentQueuedConflicts();

    EXPECT_EQ(resolutions_.calls,
              (std::vector<std::string>{"download 1.txt", "download 2.txt", "download 3.txt"}));
    EXPECT_TRUE(queued().empty());
    // The three conflicts share one sync request, made for the queue as a whole and not for each
    // item.
    EXPECT_EQ(syncRequests_.load(), 1);
    EXPECT_EQ(log_.count("[INFO] ⚡ Auto-resolving 3 conflict(s) using policy: "), 1u);
}

TEST_F(ConflictResolverTest, AnEmptyQueueDoesNothing) {
    resolver().presentQueuedConflicts();
    EXPECT_TRUE(resolutions_.calls.empty());
    EXPECT_EQ(syncRequests_.load(), 0);
    // The sign marks the resolver's own log lines, so a count of zero means that not even the
    // "Auto-resolving" line was written for an empty queue.
    EXPECT_EQ(log_.count("⚡"), 0u);
}

TEST_F(ConflictResolverTest, AFailedResolutionIsReportedAfterItsAnnouncement) {
    resolutions_.result = false;
    resolver().resolveConflictAutomatically(
        conflict("a.txt", "2024-05-01T09:30:00Z", "2024-05-01T09:31:00Z"),
        QNConflictPolicy::keepLocal);
    // Picks out the resolver's lines in the order they were logged, so that lines from other code
    // can't shift the positions checked below.
    std::vector<std::string> lines;
    for (const auto& line : log_.lines())
        if (line.find("⚡") != std::string::npos)
            lines.push_back(line);
    // Has to stop the test on failure, since the next checks index both lines.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("[INFO] ⚡ Auto-resolved conflict for 'a.txt' using "));
    // The announcement names the choice made by the policy, and is logged even though the
    // resolution returned false; the warning after it carries the outcome.
    EXPECT_TRUE(lines[0].ends_with(" policy — kept local copy"));
    EXPECT_EQ(lines[1],
              "[WARNING] ⚡ Auto-resolution failed for 'a.txt'. File retains conflicted status "
              "for retry next cycle.");
}

}  // namespace
