// Small desktop services: opening addresses, the theme, our styles and the
// storage alerts.
#include <gtkmm.h>

#include <optional>

#include "core/logging/QNLogger.h"
#include "service_client/QNStorageAlerts.h"
#include "shell_ui/gtk/QNGtkShell.h"
#include "shell_ui/texts/QNTexts.h"

namespace qn::gtk {
namespace {

// Our colours: the accent of the sign-in button, the notice's two states.
constexpr const char* kStyles = R"(
#qn-sign-in-button {
  background-image: linear-gradient(to bottom, rgba(255,255,255,0.17), rgba(255,255,255,0));
  background-color: #2a6fdb;
  color: #ffffff;
  border-radius: 6px;
  border: none;
}
#qn-toast { background-color: transparent; }
#qn-toast-card {
  padding: 12px 16px;
  border-radius: 12px;
  box-shadow: 0 3px 6px rgba(0,0,0,0.2);
}
#qn-toast-card.qn-online { background-color: rgba(38,150,84,0.9); }
#qn-toast-card.qn-offline { background-color: rgba(200,52,52,0.9); }
#qn-toast-card image, #qn-toast-label { color: #ffffff; }
#qn-toast-label { font-size: 14px; font-weight: 500; }
)";

// Attaches the rules to the default screen once for the process. The flag is set only after the
// provider is attached, so a call made while there is no default screen changes nothing and a
// later call tries again.
void installStyles() {
    static bool installed = false;
    if (installed)
        return;
    auto screen = Gdk::Screen::get_default();
    if (!screen)
        return;
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(kStyles);
    // Application priority ranks above the theme and below the user's own stylesheet. Because the
    // provider belongs to the screen and not to one widget, the name selectors also match windows
    // created later, such as the toast.
    Gtk::StyleContext::add_provider_for_screen(screen, provider,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    installed = true;
}

class MessagePresenter final : public QNStorageAlertPresenter {
  public:
    void present(const QNStorageAlert& alert, std::function<void()> dismissed) override {
        // Allocated on the heap because present() returns while the dialog is still open; the
        // response handler is what ends its life.
        auto* dialog = new Gtk::MessageDialog(alert.messageText, false,
                                              alert.style == QNStorageAlert::Style::critical
                                                  ? Gtk::MESSAGE_ERROR
                                                  : Gtk::MESSAGE_WARNING,
                                              Gtk::BUTTONS_NONE, false);
        dialog->set_secondary_text(alert.informativeText);
        dialog->add_button(alert.buttonTitle, Gtk::RESPONSE_OK);
        dialog->set_keep_above(true);
        // Answered once, by a button or by the window manager.
        dialog->signal_response().connect([dialog, dismissed = std::move(dismissed)](int) {
            dialog->hide();
            // The handler runs inside the dialog's own signal emission, so deleting the dialog
            // here would destroy the object and the running handler under it. It is hidden at once
            // and the deletion is left to the main loop's idle phase.
            Glib::signal_idle().connect_once([dialog] { delete dialog; });
            dismissed();
        });
        dialog->present();
    }
};

}  // namespace

void openURI(const std::string& uri) {
    openURIOrSay(uri, QNTexts::main());
}

// Returns without waiting for the user: on failure the dialog is only presented, and it deletes
// itself after the answer. That needs a running main loop.
void openURIOrSay(const std::string& uri, const QNTexts& texts) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
        return;
    QNLogger::error("Could not open " + uri + ": " + (error ? error->message : "no handler"));
    g_clear_error(&error);
    // The user asked for something to open: saying nothing would look as if
    // the click went nowhere. A file is named by its path, to open by hand.
    std::string where = uri;
    // A file URI gives its local path with the escapes decoded, so "a%20b" is shown as "a b". For
    // other schemes the result is null and the message keeps the URI as it was given.
    if (gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr)) {
        where = path;
        g_free(path);
    }
    auto* dialog = new Gtk::MessageDialog(texts.text("desktop.openFailed.title"), false,
                                          Gtk::MESSAGE_WARNING, Gtk::BUTTONS_NONE, false);
    dialog->set_secondary_text(texts.format("desktop.openFailed.message", where));
    dialog->add_button(texts.text("desktop.openFailed.ok"), Gtk::RESPONSE_OK);
    dialog->set_keep_above(true);
    dialog->signal_response().connect([dialog](int) {
        dialog->hide();
        Glib::signal_idle().connect_once([dialog] { delete dialog; });
    });
    dialog->present();
}

std::function<void(QNThemeMode)> makeThemeApplier() {
    installStyles();
    auto settings = Gtk::Settings::get_default();
    // Read once, before the returned function first writes this same property; read later, it
    // would give back our own last choice. With a desktop value of false, night sets true and a
    // following system sets false again. Create the applier before anything else changes the
    // property.
    const bool desktopPrefersDark =
        settings && settings->property_gtk_application_prefer_dark_theme().get_value();
    return [desktopPrefersDark](QNThemeMode mode) {
        auto current = Gtk::Settings::get_default();
        if (!current)
            return;
        const bool dark =
            mode == QNThemeMode::night || (mode == QNThemeMode::system && desktopPrefersDark);
        current->property_gtk_application_prefer_dark_theme() = dark;
    };
}

std::shared_ptr<QNStorageAlertPresenter> makeStorageAlertPresenter() {
    return std::make_shared<MessagePresenter>();
}

}  // namespace qn::gtk
