#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

typedef struct _GFile GFile;
typedef struct _GFileMonitor GFileMonitor;

namespace quillary_sync {

// The agent's shared configuration file:
// $XDG_DATA_HOME/com.quillary.quillary.sync/shared-config.plist.
std::filesystem::path sharedConfigFile();

// The sync folder the agent wrote under "SharedSyncFolderPath" in the property
// list `file`, with a leading "~" expanded. Absent when the file is missing or
// unreadable, is not a dictionary, lacks the key, or holds something other
// than an absolute path under it.
std::optional<std::string> readSharedSyncFolderPath(const std::filesystem::path& file);

// The agent's "deleteServerCopy" setting in the property list `file`: whether
// a deletion made in the sync folder moves the cloud copy to Coffer's trash.
// False unless the file holds the boolean true under the key.
bool readDeleteServerCopy(const std::filesystem::path& file);

// What becomes of the cloud copies of items deleted in the sync folder.
enum class CloudCopies {
    toTrash,     // "deleteServerCopy" on: they go to Coffer's trash
    kept,        // they stay in Coffer
    broughtBack  // they stay, and two-way sync downloads them again
};

// The agent's settings in `file` ("deleteServerCopy", "qnSyncMode") as what
// becomes of a deleted item's cloud copy.
CloudCopies readCloudCopies(const std::filesystem::path& file);

// Follows the shared configuration: reads it at construction and again after
// every change to the file (the agent replaces it by a rename), calling
// `onChange` with the value each time. Events arrive through the thread-default
// main context of the constructing thread (the file manager's main thread);
// `onChange` runs there, also once during construction. Destruction stops it.
class SharedConfigWatcher {
  public:
    using Callback = std::function<void(std::optional<std::string> syncFolderPath)>;

    SharedConfigWatcher(std::filesystem::path file, Callback onChange);
    ~SharedConfigWatcher();
    SharedConfigWatcher(const SharedConfigWatcher&) = delete;
    SharedConfigWatcher& operator=(const SharedConfigWatcher&) = delete;

  private:
    static void onEvent(GFileMonitor*, GFile* file, GFile* otherFile, int event, void* self);
    void reload();

    std::filesystem::path file_;
    Callback onChange_;
    GFileMonitor* monitor_ = nullptr;
    unsigned long handler_ = 0;
};

}  // namespace quillary_sync
