#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "local_changes/QNFileMetadata.h"

// One item the walk reached. Valid only during the visit.
struct QNWalkItem {
    const std::string& diskPath;     // the path as its bytes are on disk
    const std::string& key;          // the record path: standardised, NFC
    std::string_view name;           // the name as on disk (valid UTF-8)
    int depth;                       // 1 for an item directly in the root
    const QNFileMetadata& metadata;  // the item itself; links are not followed
    int folderFd;                    // the open containing folder, for *At calls
};

enum class QNWalkStep { enter, skipDescendants, stop };

// A depth-first walk of the sync folder, names in byte order within each
// folder, that never follows a symbolic link (links are reported, never
// entered) and never leaves the root's file system (a mount point is neither
// reported nor entered). Folders are opened relative to their parent's
// descriptor, so a folder swapped for a link while the walk runs is not
// entered. Passed over without a visit:
// - names beginning with "." (neither reported nor entered);
// - names that are not valid UTF-8, which cannot become record paths (one
//   warning per item; a folder is not entered);
// - the second of two names in one folder that differ only in normalisation
//   form (the one already in NFC is kept; one warning);
// - items that vanish before their metadata is read (an error line);
// - folders that cannot be opened or read (one warning; their items are not
//   visited).
// `visit` decides for each folder whether it is entered; `stop` ends the walk.
// Runs on the calling thread; keeps no state between calls.
class QNFolderWalker {
  public:
    using Visitor = std::function<QNWalkStep(const QNWalkItem&)>;

    // False when the root itself cannot be opened (nothing is visited).
    static bool walk(const std::filesystem::path& root, const Visitor& visit);
};
