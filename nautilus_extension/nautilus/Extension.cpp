/*
 * Holds the one running FinderSync together with the watcher that feeds it the sync folder's path.
 * start() loads the texts, builds the logic, then the watcher, and stores both in a single
 * process-wide State; stop() empties it again. Menu code reaches the logic through finderSync()
 * and must expect null.
 */
#include "nautilus_extension/nautilus/Extension.h"

#include <dlfcn.h>

#include <filesystem>

#include "nautilus_extension/BusAgentConnection.h"
#include "nautilus_extension/SharedConfig.h"
#include "nautilus_extension/nautilus/GtkDeletePresenter.h"

namespace quillary_sync::extension {

namespace {

struct State {
    std::shared_ptr<FinderSync> finderSync;
    std::unique_ptr<SharedConfigWatcher> watcher;
};

State& state() {
    static State instance;
    return instance;
}

// Beside the module first (a build folder, or a hand-made installation), then
// the data folder of the prefix it is installed in.
std::vector<std::filesystem::path> stringTableCandidates() {
    std::vector<std::filesystem::path> candidates;
    Dl_info info{};
    // The address of a function in this module makes dladdr report the file the module was loaded
    // from; 0 means the lookup failed.
    if (::dladdr(reinterpret_cast<void*>(&stringTableCandidates), &info) != 0 && info.dli_fname)
        candidates.push_back(std::filesystem::path(info.dli_fname).parent_path() /
                             QN_EXTENSION_STRINGS_FILE);
    candidates.push_back(std::filesystem::path(QN_EXTENSION_DATADIR) / QN_EXTENSION_STRINGS_FILE);
    return candidates;
}

}  // namespace

void start() {
    ExtensionLog log(glibLogSink());
    StringTable texts = StringTable::loadFirst(stringTableCandidates());
    if (!texts.loadedFrom())
        log.error("No string table found: the menu items show their keys");
    auto finderSync = std::make_shared<FinderSync>(
        std::move(texts), std::make_shared<BusAgentConnection>(log), &makeGtkDeletePresenter, log);
    // The callback holds a weak reference, so the watcher does not keep the logic alive. The local
    // pointer does until it is stored below, so an early callback still finds it.
    state().watcher = std::make_unique<SharedConfigWatcher>(
        sharedConfigFile(), [weak = std::weak_ptr<FinderSync>(finderSync)](auto path) {
            if (auto self = weak.lock())
                self->setSyncFolder(std::move(path));
        });
    state().finderSync = std::move(finderSync);
}

void stop() {
    // The source of folder updates goes before their receiver.
    state().watcher.reset();
    state().finderSync.reset();
}

std::shared_ptr<FinderSync> finderSync() {
    return state().finderSync;
}

}  // namespace quillary_sync::extension
