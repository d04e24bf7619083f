// Whose a document without content is: this agent's own upload cut short, or
// another device's upload under way.
#include <gtest/gtest.h>

#include "core/store/QNDatabaseManager.h"
#include "core/store/QNSyncJournalManager.h"
#include "platform/Dates.h"
#include "support/ManualClock.h"
#include "support/TempHome.h"
#include "transfers/QNUploadOwnership.h"

using namespace qn::testing;
using namespace std::chrono_literals;

TEST(UploadOwnership, OnlyALinkOrAnEarlierUploadBegunJustBeforeTheDocumentMakeItOurs) {
    TempHome home;
    auto clock = std::make_shared<ManualClock>();
    QNDatabaseManager db(home.root() / "store", clock);
    auto journal = db.journalManager();
    const qn::TimePoint began = clock->now();
    const int64_t earlier =
        *journal->beginOperation(QNJournalOperation::upload, "/sync/a.txt", {}).id;
    journal->failOperation(earlier, "the answer never came");
    clock->advance(5min);
    const int64_t current =
        *journal->beginOperation(QNJournalOperation::upload, "/sync/a.txt", {}).id;

    QNFileRecord record;
    record.path = "/sync/a.txt";
    const auto documentMade = [](qn::TimePoint at) {
        CofferDocument doc;
        doc.id = "d1";
        doc.status = "PENDING";
        doc.createdAt = qn::dates::formatRfc3339Millis(at);
        return doc;
    };
    struct Case {
        const char* what;
        CofferDocument doc;
        std::optional<std::string> linkedTo;
        std::optional<int64_t> underWay;
        bool ours;
    };
    const Case cases[] = {
        {"made as our earlier upload ran", documentMade(began + 1s), {}, current, true},
        {"made before our earlier upload began", documentMade(began - 10s), {}, current, false},
        {"made long after it", documentMade(began + 3min), {}, current, false},
        // The attempt under way cannot vouch for a document it met: its own
        // request may have failed on exactly that document.
        {"made as the attempt under way began",
         documentMade(began + 5min + 1s),
         {},
         current,
         false},
        {"the same, seen by a later attempt",
         documentMade(began + 5min + 1s),
         {},
         std::nullopt,
         true},
        {"linked to it", documentMade(began - 1h), "d1", current, true},
        {"linked to another", documentMade(began + 1s), "d2", current, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QNFileRecord item = record;
        item.remoteId = c.linkedTo;
        EXPECT_EQ(qnIsOwnUnfinishedUpload(c.doc, item, journal.get(), c.underWay), c.ours);
    }
    EXPECT_FALSE(qnIsOwnUnfinishedUpload(documentMade(began + 1s), record, nullptr));
}
