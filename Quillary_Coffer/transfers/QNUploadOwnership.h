#pragma once

#include <cstdint>
#include <optional>

#include "core/model/CofferDocument.h"
#include "core/model/QNFileRecord.h"

class QNSyncJournalManager;

// Whether a cloud document still without content is this agent's own upload
// cut short (a crash, a lost answer) and so may be written into or removed:
// it is linked in the item's record, or the journal shows an earlier upload
// to the item's place (not the attempt under way, `currentEntry`) that began
// just before the document was made. Any other such document is another
// device's upload under way, which is never taken over. Reads the journal
// (none: only the record counts); any thread; a journal that cannot be read
// counts as holding nothing.
bool qnIsOwnUnfinishedUpload(const CofferDocument& doc, const QNFileRecord& record,
                             QNSyncJournalManager* journal,
                             std::optional<int64_t> currentEntry = std::nullopt);
