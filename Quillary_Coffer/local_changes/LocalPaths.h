#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/QNFileRecord.h"
#include "local_changes/QNFileMetadata.h"

// How items of the sync folder are named. A record path is absolute,
// standardised and in NFC; on disk a name keeps the bytes it was written
// with, which may be another normalisation form. Every file-system call uses
// the bytes on disk; NFC is used only to compare with records and cloud
// names. Pure functions unless said otherwise; thread-safe.
namespace qn::local_paths {

// The path without "." or ".." components, repeated or trailing separators.
std::string standardise(std::string_view path);

// The record path of an item at `diskPath`: standardised, in NFC.
std::string recordKey(const std::filesystem::path& diskPath);

bool isValidUtf8(std::string_view text);

// The path for a log line: bytes that are not UTF-8 are written as \xNN.
std::string printable(std::string_view path);

// Names every walk of the sync folder passes over: beginning with ".",
// containing a carriage return, or exactly "Icon".
bool isIgnoredName(std::string_view name);
// The scan also passes over names ending in ".conflict".
bool isIgnoredByScan(std::string_view name);

// The last component of a path ("c" of "/a/b/c").
std::string lastComponent(std::string_view path);

// True for a folder's record (hash "DIR").
inline bool isFolderRecord(const QNFileRecord& record) {
    return record.hash == QNFileRecord::kFolderHash;
}

// The number of components of a standardised absolute path ("/a/b" has 2).
int componentCount(std::string_view path);

// Where the item of a record path is on disk. `found` with the on-disk path
// and metadata (of the item itself, links not followed); `missing` when no
// item answers to the path in any normalisation form; `unreadable` when the
// file system would not say (a folder on the way cannot be searched): such an
// item is not taken for vanished.
struct DiskLookup {
    enum class State { found, missing, unreadable } state = State::missing;
    std::filesystem::path diskPath;
    std::optional<QNFileMetadata> metadata;
};
// Reads the file system: the path as given first; only when that is missing,
// each folder on the way is listed to find a name that differs in form alone.
DiskLookup findOnDisk(const std::string& recordPath);

}  // namespace qn::local_paths
