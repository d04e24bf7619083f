#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "local_changes/QNFileMetadata.h"

// Content digests and item metadata. Stateless: any thread may call any
// function at the same time. Paths are used byte for byte as given (a name
// that is not valid UTF-8, or in another normalisation form, is found as it
// is on disk). Failures are logged at error level and give none (symbolic
// links aside, see md5).
namespace QNHasher {

// The MD5 digest of a regular file's content as 32 lower-case hexadecimal
// digits, read in chunks of at most 1 MiB. None (with "Failed to calculate MD5
// hash for <path>: <reason>" logged) when the file cannot be opened or read,
// or is not a regular file: a pipe or a device is refused rather than read,
// so a hash never blocks on one. A symbolic link is not followed either; it
// gives none with the once-per-link notice of QNLeftOutLinks.h instead of an
// error line.
std::optional<std::string> md5(const std::filesystem::path& file);

// As md5, for the entry `name` of the open folder `directoryFd`; `shownPath`
// names the item in the log line.
std::optional<std::string> md5At(int directoryFd, const char* name,
                                 const std::filesystem::path& shownPath);

// The item's own metadata (a link is described, not its target). None when it
// cannot be read ("Failed to get metadata for <path>: <reason>" logged) or the
// file system does not report the inode, size or modification time (nothing
// logged then).
std::optional<QNFileMetadata> metadata(const std::filesystem::path& item);

// As metadata, for the entry `name` of the open folder `directoryFd`.
std::optional<QNFileMetadata> metadataAt(int directoryFd, const char* name,
                                         const std::filesystem::path& shownPath);

}  // namespace QNHasher
