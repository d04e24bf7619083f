/*
 * Brings both folder paths into the stored form, has the store re-root the records in one call and
 * logs the outcome. A failure of that call ends here as a log entry, so the caller gets no sign of
 * it.
 */
#include "structure_ops/QNChildPaths.h"

#include "core/logging/QNLogger.h"
#include "local_changes/LocalPaths.h"
#include "platform/QNError.h"
#include "platform/Unicode.h"

namespace paths = qn::local_paths;

void updateChildPaths(QNDatabaseManagerProtocol& db, const std::string& oldFolder,
                      const std::string& newFolder) {
    // Stored paths are standardised and composed: compare in that form.
    const std::string from = qn::toNFC(paths::standardise(oldFolder));
    // Both ends need the same form: an "é" typed as "e" plus a combining accent becomes one code
    // point, otherwise the byte comparison would miss it or the new paths would be stored
    // uncomposed.
    const std::string to = qn::toNFC(paths::standardise(newFolder));
    try {
        const int64_t moved = db.moveChildRecords(from, to);
        if (moved == 0)
            return;
        QNLogger::info("Updating " + std::to_string(moved) + " child record path(s) from '" +
                       paths::lastComponent(oldFolder) + "' to '" +
                       paths::lastComponent(newFolder) + "'");
        QNLogger::info("Successfully updated " + std::to_string(moved) + " child record path(s).");
    } catch (const std::exception& error) {
        // QNError has a fuller description() than what(), so it is preferred when the exception is
        // one.
        const auto* known = dynamic_cast<const QNError*>(&error);
        QNLogger::error("Failed to batch-update child paths: " +
                        (known ? known->description() : std::string(error.what())));
    }
}
