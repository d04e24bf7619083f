// Whose a document without content is: this agent's own upload cut short, or
// another device's upload under way (or abandoned).
#include <gtest/gtest.h>

#include "core/store/QNDatabaseManager.h"
#include "core/store/QNSyncJournalManager.h"
#include "platform/Dates.h"
#include "support/ManualClock.h"
#include "support/StubAPIService.h"
#include "support/TempHome.h"
#include "transfers/QNUploadOwnership.h"

using namespace qn::testing;
using namespace std::chrono_literals;

namespace {

// The service's clock, `ahead` of this computer's; none: unreadable.
class ServiceTime final : public StubAPIService {
  public:
    ServiceTime(std::shared_ptr<ManualClock> clock, std::optional<std::chrono::seconds> ahead)
        : clock_(std::move(clock)), ahead_(ahead) {}
    qn::TimePoint fetchServerTime() override {
        if (!ahead_)
            throw QNError("QNAPIService", -1, "Could not parse server Date header");
        return clock_->now() + *ahead_;
    }

  private:
    std::shared_ptr<ManualClock> clock_;
    std::optional<std::chrono::seconds> ahead_;
};

CofferDocument documentMade(const std::string& id, qn::TimePoint atServiceTime) {
    CofferDocument doc;
    doc.id = id;
    doc.objectType = "document";
    doc.status = "PENDING";
    doc.createdAt = qn::dates::formatRfc3339Millis(atServiceTime);
    return doc;
}

}  // namespace

// An earlier attempt that got the document's id owns that document alone; one
// that got no answer owns a document made while it ran, measured on the
// service's clock whatever this computer's clock says; the attempt under way
// owns nothing it meets.
TEST(UploadOwnership, AnIdKeptOrACreationWhileAnUnansweredAttemptRanMakeItOurs) {
    for (const auto ahead : {0s, 600s, -600s}) {
        SCOPED_TRACE("the service's clock ahead by " + std::to_string(ahead.count()) + " s");
        TempHome home;
        auto clock = std::make_shared<ManualClock>();
        QNDatabaseManager db(home.root() / "store", clock);
        auto journal = db.journalManager();
        ServiceTime api(clock, ahead);
        QNServiceClock serviceClock(api, clock);

        const qn::TimePoint began = clock->now();  // this computer's clock
        const qn::TimePoint beganThere = began + ahead;
        const int64_t unanswered =
            *journal->beginOperation(QNJournalOperation::upload, "/sync/a.txt", {}).id;
        clock->advance(30s);
        journal->failOperation(unanswered, "the answer never came");
        const int64_t answered =
            *journal->beginOperation(QNJournalOperation::upload, "/sync/a.txt", {}).id;
        journal->recordRemoteId(answered, "d-answered");
        journal->failOperation(answered, "the upload failed");
        clock->advance(5min);
        const int64_t current =
            *journal->beginOperation(QNJournalOperation::upload, "/sync/a.txt", {}).id;

        QNFileRecord record;
        record.path = "/sync/a.txt";
        struct Case {
            const char* what;
            CofferDocument doc;
            std::optional<std::string> linkedTo;
            bool ours;
        };
        const Case cases[] = {
            {"made as the unanswered attempt ran", documentMade("d1", beganThere + 10s), {}, true},
            {"made before it began", documentMade("d1", beganThere - 10s), {}, false},
            {"made after it ended", documentMade("d1", beganThere + 40s), {}, false},
            {"the id an attempt got", documentMade("d-answered", beganThere - 1h), {}, true},
            {"made as the attempt under way began",
             documentMade("d1", beganThere + 5min + 31s),
             {},
             false},
            {"linked to it", documentMade("d1", beganThere - 1h), "d1", true},
            {"linked to another", documentMade("d1", beganThere + 10s), "d2", false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            QNFileRecord item = record;
            item.remoteId = c.linkedTo;
            EXPECT_EQ(qnIsOwnUnfinishedUpload(c.doc, item, journal.get(), current, &serviceClock),
                      c.ours);
        }
        // Without the service's clock, an unanswered attempt tells nothing.
        ServiceTime silent(clock, std::nullopt);
        QNServiceClock unknown(silent, clock);
        EXPECT_FALSE(qnIsOwnUnfinishedUpload(documentMade("d1", beganThere + 10s), record,
                                             journal.get(), current, &unknown));
        EXPECT_FALSE(qnIsOwnUnfinishedUpload(documentMade("d1", beganThere + 10s), record, nullptr,
                                             std::nullopt, &serviceClock));
    }
}

// A document that has waited for its first content longer than any upload
// takes, on the service's clock, was abandoned; one with earlier content, or
// younger, was not.
TEST(UploadOwnership, AnUploadWaitingADayOnTheServicesClockIsAbandoned) {
    auto clock = std::make_shared<ManualClock>();
    ServiceTime api(clock, std::chrono::seconds(-3 * 3600));  // this computer runs ahead
    QNServiceClock serviceClock(api, clock);
    const qn::TimePoint there = clock->now() - 3h;
    EXPECT_TRUE(qnIsAbandonedUpload(documentMade("d1", there - 25h), serviceClock));
    EXPECT_FALSE(qnIsAbandonedUpload(documentMade("d1", there - 23h), serviceClock));
    auto processing = documentMade("d1", there - 25h);
    processing.status = "PROCESSING";
    EXPECT_TRUE(qnIsAbandonedUpload(processing, serviceClock));
    processing.md5 = "0123456789abcdef0123456789abcdef";  // it holds an earlier version
    EXPECT_FALSE(qnIsAbandonedUpload(processing, serviceClock));
    auto complete = documentMade("d1", there - 25h);
    complete.status = "UPLOADED";
    EXPECT_FALSE(qnIsAbandonedUpload(complete, serviceClock));

    ServiceTime silent(clock, std::nullopt);
    QNServiceClock unknown(silent, clock);
    EXPECT_FALSE(qnIsAbandonedUpload(documentMade("d1", there - 25h), unknown));
}
