#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nautilus_extension/AgentConnection.h"
#include "nautilus_extension/DeleteConfirmation.h"
#include "nautilus_extension/ExtensionLog.h"
#include "nautilus_extension/StringTable.h"
#include "nautilus_extension/SyncFolder.h"

namespace quillary_sync {

// The menus the file manager asks for; only the first two exist in Nautilus.
enum class MenuKind { selectedItems = 0, container = 1, sidebar = 2, toolbarItem = 3 };

enum class MenuAction { triggerSync, confirmDelete };

struct MenuItemDescription {
    MenuAction action;
    std::string name;   // unique among the file manager's extension items
    std::string title;  // from the string table
    std::string icon;   // a themed icon name
};

// One location the file manager asks about: the bytes of its local path, or
// absent when it has none (a remote or virtual location).
using Location = std::optional<std::string>;

struct Menu {
    std::vector<MenuItemDescription> items;
    // The selection the delete item acts on, in selection order.
    std::vector<std::string> deletePaths;
};

// The extension's logic without the file manager: which items a location gets
// and what choosing them does. The folder served is the agent's sync folder,
// as the agent's shared configuration names it; while none is named, no
// location gets any item.
//
// Not thread-safe: every call, and every callback it makes, happens on the
// file manager's main thread. Requests and dialogs in flight hold it only
// weakly; they end quietly when it is gone.
class FinderSync : public std::enable_shared_from_this<FinderSync> {
  public:
    static constexpr const char* syncItemName = "QuillaryCofferSync::SyncToCoffer";
    static constexpr const char* deleteItemName = "QuillaryCofferSync::DeleteFromCoffer";

    using PresenterFactory = std::function<std::shared_ptr<DeleteConfirmationPresenter>()>;

    // What the agent's settings make of the cloud copies of deleted items,
    // asked as each deletion is confirmed.
    using CloudDeletionSetting = std::function<CloudCopies()>;

    // `presenterFactory` is called only when a deletion is chosen, so the
    // toolkit is not touched before then. Without `cloudDeletion` the agent's
    // shared configuration is read.
    FinderSync(StringTable texts, std::shared_ptr<AgentConnection> agent,
               PresenterFactory presenterFactory, ExtensionLog log,
               CloudDeletionSetting cloudDeletion = {});

    // The sync folder from the shared configuration; absent when it names none.
    void setSyncFolder(std::optional<std::string> configuredPath);
    const std::optional<std::string>& myFolderURL() const { return syncFolder_.configured(); }

    // Selected items: the sync and delete items when every item lies strictly
    // below the sync folder; no delete item when a path is not UTF-8. The open
    // folder (one location): the sync item when it is the sync folder or lies
    // below it. Other kinds, and any location without a local path: nothing.
    Menu menuFor(MenuKind kind, const std::vector<Location>& locations);

    void triggerSyncAction();
    // Runs the confirmation for `selectedPaths`; nothing when it is empty.
    void confirmDeleteAction(std::vector<std::string> selectedPaths);
    // Logs the selection and hands it to the agent; logs the agent's answer.
    void performDeleteOperation(std::vector<std::string> paths);

  private:
    void showDeleteConfirmation(std::vector<std::string> paths);
    bool selectionInside(const std::vector<Location>& locations);
    MenuItemDescription syncItem() const;
    MenuItemDescription deleteItem() const;

    StringTable texts_;
    std::shared_ptr<AgentConnection> agent_;
    PresenterFactory presenterFactory_;
    CloudDeletionSetting cloudDeletion_;
    std::shared_ptr<DeleteConfirmationPresenter> presenter_;
    ExtensionLog log_;
    SyncFolder syncFolder_;
    bool loggedNoFolder_ = false;
};

}  // namespace quillary_sync
