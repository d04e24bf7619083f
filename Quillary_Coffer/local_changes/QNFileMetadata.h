#pragma once

#include <cstdint>
#include <optional>

#include "platform/Clock.h"

// What the file system says of one item (file, folder or link), read without
// following a symbolic link. A plain immutable value.
struct QNFileMetadata {
    enum class Kind { regularFile, directory, symbolicLink, other };

    int64_t inode = 0;                       // the item's inode number, as a signed value
    int64_t fileSize = 0;                    // bytes, as the file system reports them
    qn::TimePoint modificationDate;          // content modification time, nanoseconds kept
    std::optional<int64_t> linkCount;        // hard links to the item, when reported
    int64_t device = 0;                      // the file system's device number, as a signed value
    std::optional<qn::TimePoint> birthTime;  // creation time, where the file system keeps one
    Kind kind = Kind::other;

    bool isDirectory() const { return kind == Kind::directory; }
    bool isSymbolicLink() const { return kind == Kind::symbolicLink; }
    bool isRegularFile() const { return kind == Kind::regularFile; }

    bool operator==(const QNFileMetadata&) const = default;
};
