#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

#include "core/model/CofferDocument.h"
#include "core/model/QNFileRecord.h"
#include "platform/Clock.h"

class QNAPIServiceProtocol;
class QNSyncJournalManager;

// The service's clock as this computer sees it: how far apart the two are is
// read from the service's time once, when first asked, so that times of
// either side compare whatever this computer's clock says. Not thread-safe:
// one per task.
class QNServiceClock {
  public:
    QNServiceClock(QNAPIServiceProtocol& api, std::shared_ptr<qn::Clock> clock);

    // `local`, a time of this computer's clock, as the service's clock shows
    // the same moment; none when the service's time cannot be read.
    std::optional<qn::TimePoint> fromLocal(qn::TimePoint local);
    // The service's time now; none as above.
    std::optional<qn::TimePoint> now();

  private:
    QNAPIServiceProtocol& api_;
    std::shared_ptr<qn::Clock> clock_;
    bool read_ = false;
    std::optional<std::chrono::nanoseconds> ahead_;  // the service's clock minus ours
};

// Whether a cloud document still without content is this agent's own upload
// cut short (a crash, a lost answer) and so may be written into or removed:
// it is linked in the item's record, or the journal shows an earlier upload
// of the item (not the attempt under way, `currentEntry`) that made it (its
// entry keeps the document's id) or that may have made it without an answer
// coming back: begun before the document was made and ended after, measured
// on the service's clock (`serviceClock`; none: such an attempt tells
// nothing). Any other such document is another device's upload under way,
// which is never taken over. Reads the journal (none: only the record
// counts); a journal that cannot be read counts as holding nothing.
bool qnIsOwnUnfinishedUpload(const CofferDocument& doc, const QNFileRecord& record,
                             QNSyncJournalManager* journal, std::optional<int64_t> currentEntry,
                             QNServiceClock* serviceClock);

// Longer than any upload could still be running: a document that has waited
// this long for its first content was begun by a device that will not finish
// it (crashed for good, or wiped). Not shorter than the journal keeps the
// entries that tell this agent's own uploads.
inline constexpr std::chrono::hours kAbandonedUploadAge{24};

// Whether `doc` is such an upload: no content ever arrived, and it was made
// more than kAbandonedUploadAge ago on the service's clock. False when the
// service's time cannot be read.
bool qnIsAbandonedUpload(const CofferDocument& doc, QNServiceClock& serviceClock);
