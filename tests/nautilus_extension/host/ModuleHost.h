#pragma once

#include <gio/gio.h>

extern "C" {
#include <nautilus-extension.h>
}

#include <string>
#include <utility>
#include <vector>

// Loads an extension module the way Nautilus does: a GTypeModule whose load
// opens the shared object with g_module_open and calls its three entry
// points, then one object of each type the module lists.
class ModuleHost {
  public:
    // Aborts the test program with a message when the module cannot be loaded.
    explicit ModuleHost(const std::string& path);
    ~ModuleHost();
    ModuleHost(const ModuleHost&) = delete;
    ModuleHost& operator=(const ModuleHost&) = delete;

    const std::vector<GObject*>& objects() const { return objects_; }
    // The first object that provides menus; null when none does.
    NautilusMenuProvider* menuProvider() const;

  private:
    GTypeModule* module_ = nullptr;
    std::vector<GObject*> objects_;
};

// A NautilusFileInfo over a GFile: what Nautilus hands an extension for a
// selected item or the open folder. Owned by the caller (g_object_unref).
NautilusFileInfo* newFakeFileInfo(GFile* location);
NautilusFileInfo* newFakeFileInfoForPath(const std::string& path);
NautilusFileInfo* newFakeFileInfoForUri(const std::string& uri);

// The items of a menu the provider returned, by name, label and icon; the
// list is freed.
struct HostMenuItem {
    NautilusMenuItem* item;  // one reference, owned by the HostMenu
    std::string name, label, icon;
};
class HostMenu {
  public:
    explicit HostMenu(GList* items);
    ~HostMenu();
    HostMenu(HostMenu&& other) noexcept : items_(std::exchange(other.items_, {})) {}
    HostMenu(const HostMenu&) = delete;
    HostMenu& operator=(const HostMenu&) = delete;

    const std::vector<HostMenuItem>& items() const { return items_; }
    // "sync", "delete" or both joined by "+", by the items' names.
    std::string kinds() const;
    // Activates the item whose name ends with `suffix`; false when none.
    bool activate(const std::string& suffix) const;

  private:
    std::vector<HostMenuItem> items_;
};

HostMenu fileItems(NautilusMenuProvider* provider, const std::vector<NautilusFileInfo*>& files);
HostMenu backgroundItems(NautilusMenuProvider* provider, NautilusFileInfo* folder);
