// The tray item on Ayatana AppIndicator: the icon by name from our icon
// folder and a GtkMenu that the library exports to the tray host over
// dbusmenu. The icons are the symbolic variants ("<name>-symbolic.svg" in the
// folder the host searches): the host paints them in the panel's own text
// colour, so they show on a light panel as on a dark one. Rows are updated in place (same items,
// new labels and sensitivity) so that the ids a host holds stay valid.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <vector>

#include "core/logging/QNLogger.h"
#include "platform/MainQueue.h"
#include "shell_ui/gtk/QNGtkShell.h"

namespace qn::gtk {
namespace {

std::string symbolic(const std::string& iconName) {
    return iconName + "-symbolic";
}

// Without a tray host the library would fall back to a GtkStatusIcon, whose
// set-up reads past the end of GTK's icon search path whenever an icon folder
// is given (it loops while the entries are null). The agent has its own
// answer to a desktop without a tray host (the settings window), so the
// fallback is switched off for the indicator class, once, before the first
// indicator exists.
void switchOffStatusIconFallback() {
    static const bool switchedOff = [] {
        // The reference is kept for the process's life: the class must stay.
        auto* klass = static_cast<AppIndicatorClass*>(g_type_class_ref(APP_INDICATOR_TYPE));
        klass->fallback = nullptr;
        klass->unfallback = nullptr;
        return true;
    }();
    (void)switchedOff;
}

class AyatanaTray final : public QNTrayView {
  public:
    AyatanaTray(const std::filesystem::path& iconFolder, std::function<void()> aboutToShow,
                std::function<void(QNMenuAction)> chosen)
        : aboutToShow_(std::move(aboutToShow)), chosen_(std::move(chosen)) {
        switchOffStatusIconFallback();
        indicator_ = app_indicator_new_with_path("quillary-coffer", symbolic(icon_).c_str(),
                                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                 iconFolder.c_str());
        app_indicator_set_title(indicator_, "Quillary Coffer");
        menu_ = GTK_MENU(g_object_ref_sink(gtk_menu_new()));
        gtk_widget_set_size_request(GTK_WIDGET(menu_), 312, -1);
        app_indicator_set_menu(indicator_, menu_);
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
        watchOpening();
    }

    ~AyatanaTray() override {
        if (root_) {
            g_signal_handler_disconnect(root_, openingHandler_);
            g_object_unref(root_);
        }
        if (server_)
            g_object_unref(server_);
        g_object_unref(indicator_);
        gtk_widget_destroy(GTK_WIDGET(menu_));
        g_object_unref(menu_);
    }

    void setIcon(const std::string& iconName) override {
        if (iconName == icon_)
            return;
        icon_ = iconName;
        app_indicator_set_icon_full(indicator_, symbolic(iconName).c_str(), "Quillary Coffer");
    }

    void setMenu(const std::vector<QNMenuEntry>& entries) override {
        if (!sameShape(entries))
            rebuild(entries);
        for (size_t i = 0; i < entries.size(); ++i) {
            rows_[i].action = entries[i].action;
            if (entries[i].separator)
                continue;
            GtkWidget* item = rows_[i].widget;
            if (gtk_menu_item_get_label(GTK_MENU_ITEM(item)) != entries[i].title)
                gtk_menu_item_set_label(GTK_MENU_ITEM(item), entries[i].title.c_str());
            if (static_cast<bool>(gtk_widget_get_sensitive(item)) != entries[i].enabled())
                gtk_widget_set_sensitive(item, entries[i].enabled());
        }
    }

  private:
    struct Row {
        GtkWidget* widget = nullptr;
        bool separator = false;
        QNMenuAction action = QNMenuAction::none;
    };

    bool sameShape(const std::vector<QNMenuEntry>& entries) const {
        if (entries.size() != rows_.size())
            return false;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].separator != rows_[i].separator)
                return false;
        }
        return true;
    }

    void rebuild(const std::vector<QNMenuEntry>& entries) {
        for (auto& row : rows_)
            gtk_widget_destroy(row.widget);
        rows_.assign(entries.size(), Row{});
        for (size_t i = 0; i < entries.size(); ++i) {
            Row& row = rows_[i];
            row.separator = entries[i].separator;
            row.widget = row.separator ? gtk_separator_menu_item_new()
                                       : gtk_menu_item_new_with_label(entries[i].title.c_str());
            if (!row.separator) {
                g_object_set_data(G_OBJECT(row.widget), "qn-row", GSIZE_TO_POINTER(i));
                g_signal_connect(row.widget, "activate", G_CALLBACK(onActivate), this);
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_), row.widget);
            gtk_widget_show(row.widget);
        }
    }

    // The host's AboutToShow reaches the root item of the exported menu.
    void watchOpening() {
        g_object_get(indicator_, "dbus-menu-server", &server_, nullptr);
        if (!server_)
            return;
        g_object_get(server_, DBUSMENU_SERVER_PROP_ROOT_NODE, &root_, nullptr);
        if (root_) {
            openingHandler_ =
                g_signal_connect(root_, "about-to-show", G_CALLBACK(onAboutToShow), this);
        }
    }

    static gboolean onAboutToShow(DbusmenuMenuitem*, gpointer self) {
        static_cast<AyatanaTray*>(self)->aboutToShow_();
        return TRUE;
    }

    static void onActivate(GtkMenuItem* item, gpointer data) {
        auto* self = static_cast<AyatanaTray*>(data);
        const size_t index = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), "qn-row"));
        if (index >= self->rows_.size())
            return;
        const QNMenuAction action = self->rows_[index].action;
        // Dialogs that a command opens must not run inside the host's call.
        qn::MainQueue::post([chosen = self->chosen_, action] { chosen(action); });
    }

    AppIndicator* indicator_ = nullptr;
    GtkMenu* menu_ = nullptr;
    DbusmenuServer* server_ = nullptr;
    DbusmenuMenuitem* root_ = nullptr;
    gulong openingHandler_ = 0;
    std::string icon_ = "MenuBarIconOK";
    std::vector<Row> rows_;
    std::function<void()> aboutToShow_;
    std::function<void(QNMenuAction)> chosen_;
};

}  // namespace

std::shared_ptr<QNTrayView> makeTrayView(std::filesystem::path iconFolder,
                                         std::function<void()> aboutToShow,
                                         std::function<void(QNMenuAction)> chosen) {
    return std::make_shared<AyatanaTray>(iconFolder, std::move(aboutToShow), std::move(chosen));
}

void checkTrayHost(std::function<void(bool present)> answer) {
    auto* held = new std::function<void(bool)>(std::move(answer));
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto* answer = static_cast<std::function<void(bool)>*>(data);
            GDBusConnection* bus = g_bus_get_finish(result, nullptr);
            if (!bus) {
                (*answer)(false);
                delete answer;
                return;
            }
            g_dbus_connection_call(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                [](GObject* source, GAsyncResult* reply, gpointer data) {
                    auto* answer = static_cast<std::function<void(bool)>*>(data);
                    gboolean owned = FALSE;
                    if (GVariant* value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source),
                                                                        reply, nullptr)) {
                        g_variant_get(value, "(b)", &owned);
                        g_variant_unref(value);
                    }
                    (*answer)(owned);
                    delete answer;
                },
                answer);
            g_object_unref(bus);
        },
        held);
}

}  // namespace qn::gtk
