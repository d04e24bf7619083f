/*
 * Decides which menu items a location gets and carries out the chosen action through the agent
 * connection. setSyncFolder() stores the folder that menuFor() tests locations against. A deletion
 * passes from confirmDeleteAction() through the dialogs to performDeleteOperation(), which logs
 * the selection and sends it. Outcomes of requests are only logged, never returned to the caller.
 */
#include "nautilus_extension/MenusAndRequests.h"

#include <glib.h>

#include <filesystem>

#include "nautilus_extension/SharedConfig.h"

namespace quillary_sync {

namespace {

// The length is passed explicitly, so a NUL byte inside the text makes it invalid instead of
// ending the check early.
bool isUtf8(const std::string& text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

std::string describe(const AgentError& error) {
    return error.name + ": " + error.message;
}

}  // namespace

// An empty `cloudDeletion` is replaced here, so the member can be called later without a test.
FinderSync::FinderSync(StringTable texts, std::shared_ptr<AgentConnection> agent,
                       PresenterFactory presenterFactory, ExtensionLog log,
                       CloudDeletionSetting cloudDeletion)
    : texts_(std::move(texts)),
      agent_(std::move(agent)),
      presenterFactory_(std::move(presenterFactory)),
      cloudDeletion_(cloudDeletion ? std::move(cloudDeletion)
                                   : [] { return readCloudCopies(sharedConfigFile()); }),
      log_(std::move(log)) {}

void FinderSync::setSyncFolder(std::optional<std::string> configuredPath) {
    // Compared before set() replaces the stored folder, because afterwards the old value is gone.
    const bool changed = configuredPath != syncFolder_.configured();
    syncFolder_.set(std::move(configuredPath));
    if (!syncFolder_.configured()) {
        // The flag limits the message to one per stretch without a folder: for none, none, "/a",
        // none it is logged at the first and the last call.
        if (!loggedNoFolder_)
            log_.info("No sync folder in the agent's shared configuration: no menu items");
        loggedNoFolder_ = true;
        return;
    }
    loggedNoFolder_ = false;
    if (changed)
        log_.info("Monitoring directory: " + *syncFolder_.configured());
}

Menu FinderSync::menuFor(MenuKind kind, const std::vector<Location>& locations) {
    Menu menu;
    if (kind == MenuKind::container) {
        if (locations.size() == 1 && locations.front() &&
            syncFolder_.containsFolder(*locations.front()))
            menu.items.push_back(syncItem());
        return menu;
    }
    if (kind != MenuKind::selectedItems || !selectionInside(locations))
        return menu;
    menu.items.push_back(syncItem());
    // selectionInside() has established that each location holds a path, so the dereferences below
    // are valid. One path that is not UTF-8 among three leaves the sync item alone and
    // `deletePaths` empty.
    bool allUtf8 = true;
    for (const auto& location : locations)
        allUtf8 = allUtf8 && isUtf8(*location);
    // The agent receives the paths as D-Bus strings, which must be UTF-8.
    if (allUtf8) {
        menu.items.push_back(deleteItem());
        menu.deletePaths.reserve(locations.size());
        for (const auto& location : locations)
            menu.deletePaths.push_back(*location);
    }
    return menu;
}

bool FinderSync::selectionInside(const std::vector<Location>& locations) {
    if (locations.empty())
        return false;
    ParentCache parents;
    for (const auto& location : locations) {
        if (!location || !syncFolder_.containsItem(*location, parents))
            return false;
    }
    return true;
}

MenuItemDescription FinderSync::syncItem() const {
    return {MenuAction::triggerSync, syncItemName, texts_.text("finder.syncToCoffer"),
            "view-refresh"};
}

MenuItemDescription FinderSync::deleteItem() const {
    return {MenuAction::confirmDelete, deleteItemName, texts_.text("finder.deleteFromCoffer"),
            "user-trash-full"};
}

void FinderSync::triggerSyncAction() {
    // The callback captures a copy of the log instead of `this`, so a late answer can be logged
    // after this object is gone.
    agent_->triggerSync([log = log_](std::optional<AgentError> error) {
        if (error)
            log.error("Sync request not delivered: " + describe(*error));
    });
}

void FinderSync::confirmDeleteAction(std::vector<std::string> selectedPaths) {
    if (!selectedPaths.empty())
        showDeleteConfirmation(std::move(selectedPaths));
}

void FinderSync::showDeleteConfirmation(std::vector<std::string> paths) {
    // The presenter is kept for later deletions; when the factory returns null nothing is kept,
    // and the next deletion asks it again.
    if (!presenter_)
        presenter_ = presenterFactory_();
    if (!presenter_) {
        log_.error("Cannot show the delete confirmation: no display");
        return;
    }
    // The texts first: the paths move into the confirmed action below.
    auto texts = DeleteDialogTexts::from(texts_, paths, cloudDeletion_());
    // A weak reference lets an open dialog outlive this object, in which case a confirmation does
    // nothing. The captured paths are const inside the lambda, so the call passes on a copy.
    DeleteConfirmation::run(presenter_, std::move(texts),
                            [weak = weak_from_this(), paths = std::move(paths)] {
                                if (auto self = weak.lock())
                                    self->performDeleteOperation(paths);
                            });
}

void FinderSync::performDeleteOperation(std::vector<std::string> paths) {
    log_.info("Selected items to delete:");
    for (size_t i = 0; i < paths.size(); ++i) {
        // With the error code overload an item that has vanished or cannot be examined does not
        // throw; it is logged as FILE. A symbolic link to a folder is followed and logged as
        // FOLDER.
        std::error_code ec;
        const bool folder = std::filesystem::is_directory(paths[i], ec);
        log_.info("  " + std::to_string(i + 1) + ". [" + (folder ? "FOLDER" : "FILE") + "] " +
                  paths[i]);
    }
    // This method is public and can be reached without menuFor(), so the encoding is checked here
    // too. A single bad path stops the whole request; no part of the selection is sent.
    for (const auto& path : paths) {
        if (!isUtf8(path)) {
            log_.error("Failed to encode delete paths for the agent: a path is not UTF-8");
            return;
        }
    }
    // Taken before the call below moves `paths` away.
    const size_t count = paths.size();
    agent_->deleteFiles(std::move(paths), [log = log_, count](DeleteReply reply) {
        if (reply.error) {
            log.error("Delete request failed: " + describe(*reply.error));
            return;
        }
        log.info("Sent delete notification to main app for " + std::to_string(count) + " item(s)");
        log.info("Main app deleted " + std::to_string(reply.deleted) + " of " +
                 std::to_string(reply.received) + " item(s)");
    });
}

}  // namespace quillary_sync
