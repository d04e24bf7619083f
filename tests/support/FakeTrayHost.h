#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qn::testing {

// A tray host on the session bus for tests: it owns
// "org.kde.StatusNotifierWatcher", accepts the registration of status items,
// and reads an item and drives its menu the way a desktop panel does (the
// StatusNotifierItem properties and com.canonical.dbusmenu's AboutToShow,
// GetLayout and Event).
//
// Main thread only; the registration is served while the caller iterates the
// default main context (qn::MainQueue::runUntil).
class FakeTrayHost {
  public:
    struct MenuRow {
        int32_t id = 0;
        bool separator = false;
        std::string label;
        bool enabled = true;
        bool visible = true;
    };

    // Connects to the session bus and starts owning the watcher's name.
    FakeTrayHost();
    ~FakeTrayHost();
    FakeTrayHost(const FakeTrayHost&) = delete;
    FakeTrayHost& operator=(const FakeTrayHost&) = delete;

    // True once the name is owned.
    bool ready() const { return owned_; }
    // The first registered item (its bus name), when one registered.
    std::optional<std::string> item() const;

    // A property of the item's org.kde.StatusNotifierItem interface, as text
    // (strings and object paths); absent when unreadable.
    std::optional<std::string> itemProperty(const std::string& name) const;
    // AboutToShow then GetLayout of the root, as a panel does when it opens
    // the menu. Empty when the menu cannot be read.
    std::vector<MenuRow> openMenu() const;
    // Clicks the row with `id`.
    bool click(int32_t id) const;

  private:
    static void onMethodCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                             const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError**, gpointer self);
    std::optional<std::string> menuPath() const;

    GDBusConnection* bus_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    guint registration_ = 0;
    guint owner_ = 0;
    bool owned_ = false;
    std::vector<std::string> items_;  // bus names
    std::vector<std::string> paths_;  // object paths
};

}  // namespace qn::testing
