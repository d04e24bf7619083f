#pragma once

#include <filesystem>
#include <string>

// A record whose item was renamed or moved inside the sync folder, and where
// the item is now. A plain value.
struct DetectedRename {
    std::string oldPath;           // the record's path, unchanged
    std::filesystem::path newURL;  // the item's path as its bytes are on disk
    bool isFolder = false;         // a folder record paired with a folder
    bool isMove = false;           // the parent folder changed (else renamed in place)

    bool operator==(const DetectedRename&) const = default;
};
