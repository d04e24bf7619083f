#include "structure_ops/QNChildPaths.h"

#include <vector>

#include "core/logging/QNLogger.h"
#include "local_changes/LocalPaths.h"
#include "platform/QNError.h"
#include "platform/Unicode.h"

namespace paths = qn::local_paths;

void updateChildPaths(QNDatabaseManagerProtocol& db, const std::string& oldFolder,
                      const std::string& newFolder) {
    auto children = db.getChildRecords(oldFolder);
    if (children.empty())
        return;
    QNLogger::info("Updating " + std::to_string(children.size()) + " child record path(s) from '" +
                   paths::lastComponent(oldFolder) + "' to '" + paths::lastComponent(newFolder) +
                   "'");

    // Stored paths are standardised and composed: compare in that form.
    const std::string from = qn::toNFC(paths::standardise(oldFolder));
    const std::string to = qn::toNFC(paths::standardise(newFolder));
    const std::string prefix = from.ends_with('/') ? from : from + "/";
    std::vector<QNFileRecord> batch;
    batch.reserve(children.size());
    for (auto& child : children) {
        if (!child.path.starts_with(prefix))
            continue;
        std::string moved = to + child.path.substr(from.size());
        if (moved == child.path)
            continue;
        child.path = std::move(moved);
        batch.push_back(std::move(child));
    }
    if (batch.empty())
        return;
    try {
        db.batchSaveOrUpdate(batch);
        QNLogger::info("Successfully updated " + std::to_string(batch.size()) +
                       " child record path(s).");
    } catch (const std::exception& error) {
        const auto* known = dynamic_cast<const QNError*>(&error);
        QNLogger::error("Failed to batch-update child paths: " +
                        (known ? known->description() : std::string(error.what())));
    }
}
