/*
 * Tests whether an item exists without following a final link; a status that cannot be read counts
 * as absent.
 */
#include "core/system/QNFileManager.h"

#include <filesystem>

std::shared_ptr<QNFileManager> QNFileManager::defaultManager() {
    static const auto manager = std::make_shared<QNFileManager>();
    return manager;
}

bool QNFileManager::fileExists(const std::string& path) const {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}
