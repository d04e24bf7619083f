/*
 * Reads single settings out of the agent's property list and reports the sync folder again
 * whenever the file may have changed. The read functions go through readItem(), which loads and
 * parses the file afresh on each call, so no setting is cached. A missing file, a missing key and
 * a value of the wrong type all end as an absent value, which each caller turns into its own
 * default. The watcher reacts to events on the containing folder and passes the newly read path to
 * its callback.
 */
#include "nautilus_extension/SharedConfig.h"

#include <gio/gio.h>
#include <plist/plist.h>

#include <memory>

namespace quillary_sync {

namespace {

constexpr const char* agentFolderName = "com.quillary.quillary.sync";
constexpr const char* configFileName = "shared-config.plist";
constexpr const char* syncFolderKey = "SharedSyncFolderPath";
constexpr const char* deleteServerCopyKey = "deleteServerCopy";
constexpr const char* syncModeKey = "qnSyncMode";

// With the home folder "/home/u", "~/Docs" becomes "/home/u/Docs" and "~" becomes "/home/u".
// "~other/x" is not expanded and is then refused, like any relative path, because it does not
// begin with "/".
std::optional<std::string> usableFolder(std::string path) {
    if (path == "~" || path.starts_with("~/"))
        path = std::string(g_get_home_dir()) + path.substr(1);
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    return path;
}

bool namesConfigFile(GFile* file) {
    if (!file)
        return false;
    std::unique_ptr<char, decltype(&g_free)> name(g_file_get_basename(file), &g_free);
    return name && std::string_view(name.get()) == configFileName;
}

// The monitor reports a folder that appears late as an event on the folder
// itself; the files written into it right after may not be reported at all.
bool namesFolder(GFileMonitor* monitor, GFile* file) {
    // The constructor attached this folder to the monitor, so the static handler can compare
    // against it without the watcher object.
    auto* folder = static_cast<GFile*>(g_object_get_data(G_OBJECT(monitor), "folder"));
    return file && folder && g_file_equal(file, folder);
}

}  // namespace

std::filesystem::path sharedConfigFile() {
    return std::filesystem::path(g_get_user_data_dir()) / agentFolderName / configFileName;
}

namespace {

// The value under `key` of the property list `file`, a dictionary: handed to
// `read` while the parsed list lives. None when the file is missing,
// unreadable or no dictionary, or lacks the key.
template <typename Result>
std::optional<Result> readItem(const std::filesystem::path& file, const char* key,
                               const std::function<std::optional<Result>(plist_t)>& read) {
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(file.c_str(), &contents, &length, nullptr))
        return std::nullopt;
    std::unique_ptr<gchar, decltype(&g_free)> owned(contents, &g_free);
    // The parser takes a 32-bit length; without the upper limit the cast below would cut a larger
    // size down to a wrong one.
    if (length == 0 || length > UINT32_MAX)
        return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(contents, static_cast<uint32_t>(length), &root);
    if (!root)
        return std::nullopt;
    std::unique_ptr<void, decltype(&plist_free)> ownedRoot(root, &plist_free);
    if (plist_get_node_type(root) != PLIST_DICT)
        return std::nullopt;
    // The item still belongs to `root`, which is freed when this function returns, so `read` must
    // copy what it needs and not keep the node.
    const plist_t value = plist_dict_get_item(root, key);
    if (!value)
        return std::nullopt;
    return read(value);
}

}  // namespace

std::optional<std::string> readSharedSyncFolderPath(const std::filesystem::path& file) {
    return readItem<std::string>(file, syncFolderKey,
                                 [](plist_t value) -> std::optional<std::string> {
                                     if (plist_get_node_type(value) != PLIST_STRING)
                                         return std::nullopt;
                                     uint64_t size = 0;
                                     const char* text = plist_get_string_ptr(value, &size);
                                     if (!text)
                                         return std::nullopt;
                                     // The text points into the node, so it is copied here, by its
                                     // reported size.
                                     return usableFolder(std::string(text, size));
                                 });
}

bool readDeleteServerCopy(const std::filesystem::path& file) {
    const auto value =
        readItem<bool>(file, deleteServerCopyKey, [](plist_t node) -> std::optional<bool> {
            if (plist_get_node_type(node) != PLIST_BOOLEAN)
                return std::nullopt;
            uint8_t flag = 0;
            plist_get_bool_val(node, &flag);
            return flag != 0;
        });
    return value.value_or(false);
}

// "deleteServerCopy" is looked at first and outweighs the sync mode: when it is true the result is
// toTrash even with "bidirectional". The file is read a second time only when it is not true.
CloudCopies readCloudCopies(const std::filesystem::path& file) {
    if (readDeleteServerCopy(file))
        return CloudCopies::toTrash;
    const auto mode =
        readItem<std::string>(file, syncModeKey, [](plist_t node) -> std::optional<std::string> {
            if (plist_get_node_type(node) != PLIST_STRING)
                return std::nullopt;
            uint64_t size = 0;
            const char* text = plist_get_string_ptr(node, &size);
            return text ? std::optional<std::string>(std::string(text, size)) : std::nullopt;
        });
    // An absent mode compares unequal to the string, so an unreadable file gives `kept`.
    return mode == "bidirectional" ? CloudCopies::broughtBack : CloudCopies::kept;
}

SharedConfigWatcher::SharedConfigWatcher(std::filesystem::path file, Callback onChange)
    : file_(std::move(file)), onChange_(std::move(onChange)) {
    // The folder is watched, not the file: the agent replaces the file by a
    // rename, and the folder may appear only later.
    GFile* folder = g_file_new_for_path(file_.parent_path().c_str());
    // With moves watched, a rename within the folder arrives as one event carrying the old name in
    // `file` and the new one in `otherFile`; this is why onEvent() tests both. If no monitor can
    // be created, the reading below is the only one.
    monitor_ = g_file_monitor_directory(folder, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
    // The monitor holds its own reference to the folder and releases it when it is destroyed.
    if (monitor_)
        g_object_set_data_full(G_OBJECT(monitor_), "folder", g_object_ref(folder), g_object_unref);
    g_object_unref(folder);
    if (monitor_)
        handler_ =
            g_signal_connect(monitor_, "changed", G_CALLBACK(&SharedConfigWatcher::onEvent), this);
    // Read after the handler is connected, so that a change between the two steps still raises an
    // event. The callback therefore runs before the constructor has returned, when the owner may
    // not yet hold the watcher.
    reload();
}

SharedConfigWatcher::~SharedConfigWatcher() {
    if (monitor_) {
        // Disconnected first, because the handler carries a raw `this`; even if something else
        // still holds the monitor, no event reaches the destroyed object.
        g_signal_handler_disconnect(monitor_, handler_);
        g_file_monitor_cancel(monitor_);
        g_object_unref(monitor_);
    }
}

void SharedConfigWatcher::onEvent(GFileMonitor* monitor, GFile* file, GFile* otherFile, int,
                                  void* self) {
    // The kind of event is ignored: removing the file also leads here, and the reading then
    // reports an absent folder. The callback can get the same value several times in a row.
    if (namesConfigFile(file) || namesConfigFile(otherFile) || namesFolder(monitor, file))
        static_cast<SharedConfigWatcher*>(self)->reload();
}

void SharedConfigWatcher::reload() {
    onChange_(readSharedSyncFolderPath(file_));
}

}  // namespace quillary_sync
