/*
 * Moves a folder's records by giving each path a new front and saving them as one batch. With "/a"
 * moved to "/b", "/a/x" becomes "/b/x"; the prefix check passes over other paths.
 */
#include "core/store/QNDatabaseManagerProtocol.h"

int64_t QNDatabaseManagerProtocol::moveChildRecords(const std::string& fromFolder,
                                                    const std::string& toFolder) {
    if (fromFolder == toFolder)
        return 0;
    const std::string prefix = fromFolder + "/";
    std::vector<QNFileRecord> moved;
    for (auto& child : getChildRecords(fromFolder)) {
        if (!child.path.starts_with(prefix))
            continue;
        child.path = toFolder + child.path.substr(fromFolder.size());
        moved.push_back(std::move(child));
    }
    if (!moved.empty())
        batchSaveOrUpdate(moved);
    return static_cast<int64_t>(moved.size());
}
