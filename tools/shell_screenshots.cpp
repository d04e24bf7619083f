// Saves PNGs of the shell's windows for review by eye: the sign-in prompt,
// the agreement, the already-running, sign-out and deletion alerts, the
// settings window (day and night), the network notice in both states, the
// tray menu popped up as a plain menu and the tray icons on a light and a
// dark panel. Run on a display (scripts/screenshots.sh gives it a virtual
// one). Usage: qn-shell-screenshots OUTPUT-FOLDER
#include <gtkmm.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

#include "ScreenshotShots.h"
#include "core/config/QNBundle.h"
#include "platform/MainQueue.h"
#include "shell_ui/dialogs/DeletionAlertDialogs.h"
#include "shell_ui/gtk/QNGtkShell.h"
#include "shell_ui/menu/QNMenuModel.h"
#include "shell_ui/settings/QNSettingsWindow.h"
#include "shell_ui/texts/QNTexts.h"
#include "support/InMemoryKeyValueStore.h"

namespace fs = std::filesystem;

namespace {

fs::path output;

void shoot(const std::string& name) {
    qn::screenshots::shoot(output, name);
}

void shootModal(const std::string& name, const std::function<void()>& show) {
    qn::screenshots::shootModal(output, name, show);
}

void shootMenu(const QNTexts& texts) {
    Gtk::Window anchor;
    anchor.set_default_size(1, 1);
    anchor.move(900, 30);
    anchor.show();
    Gtk::Menu menu;
    menu.set_size_request(312, -1);
    const QNMenuState state{.signedIn = true, .syncStatus = QNSyncStatus::idle()};
    for (const auto& entry : qnBuildMenu(state, texts)) {
        Gtk::MenuItem* item = entry.separator ? Gtk::make_managed<Gtk::SeparatorMenuItem>()
                                              : Gtk::make_managed<Gtk::MenuItem>(entry.title);
        item->set_sensitive(entry.separator || entry.enabled());
        menu.append(*item);
    }
    menu.show_all();
    menu.attach_to_widget(anchor);
    menu.popup_at_widget(&anchor, Gdk::GRAVITY_SOUTH_WEST, Gdk::GRAVITY_NORTH_WEST, nullptr);
    shoot("menu");
    menu.popdown();
}

// The tray icons as a panel draws them: looked up by name in the agent's
// icon folder through an icon theme, as symbolic icons painted in the
// panel's text colour, on a light and on a dark panel, at three sizes.
void shootTrayIcons(const fs::path& folder) {
    auto theme = Gtk::IconTheme::create();
    theme->append_search_path(folder.string());
    Gtk::Window window;
    window.set_title("Tray icons");
    window.move(40, 40);
    Gtk::Box rows(Gtk::ORIENTATION_VERTICAL, 0);
    const struct {
        const char* background;
        Gdk::RGBA text;
    } panels[] = {{"#f0f0f0", Gdk::RGBA("#2e3436")}, {"#2b2b2b", Gdk::RGBA("#eeeeec")}};
    for (const auto& panel : panels) {
        auto* row = Gtk::make_managed<Gtk::EventBox>();
        row->override_background_color(Gdk::RGBA(panel.background));
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 16);
        box->set_border_width(12);
        for (const char* name : {kMenuBarIconOK, kMenuBarIconError}) {
            for (int size : {16, 22, 32}) {
                const std::string symbolic = std::string(name) + "-symbolic";
                auto info = theme->lookup_icon(symbolic, size, Gtk::ICON_LOOKUP_FORCE_SIZE);
                auto* image = Gtk::make_managed<Gtk::Image>();
                if (info) {
                    bool wasSymbolic = false;
                    image->set(info.load_symbolic(panel.text, Gdk::RGBA("#4e9a06"),
                                                  Gdk::RGBA("#f57900"), Gdk::RGBA("#cc0000"),
                                                  wasSymbolic));
                } else {
                    image->set_from_icon_name("image-missing", Gtk::ICON_SIZE_BUTTON);
                }
                box->pack_start(*image, Gtk::PACK_SHRINK);
            }
        }
        row->add(*box);
        rows.pack_start(*row, Gtk::PACK_SHRINK);
    }
    window.add(rows);
    window.show_all();
    shoot("tray-icons");
}

}  // namespace

int main(int argc, char** argv) {
    int exitCode = 0;
    const auto folder = qn::screenshots::start(argc, argv, "qn-shell-screenshots", exitCode);
    if (!folder)
        return exitCode;
    output = *folder;
    const auto agent = qn::screenshots::agentFolder();
    const QNTexts texts(std::make_shared<QNBundle>(agent));
    const auto applyTheme = qn::gtk::makeThemeApplier();
    auto dialogs = qn::gtk::makeDialogs(texts, "http://127.0.0.1:8080/agreement",
                                        agent / "images/AppIcon.svg");

    shootModal("sign-in-prompt", [&] { dialogs->showSignInDiscovery([] {}); });
    shootModal("agreement", [&] { dialogs->showEula(); });
    shootModal("already-running", [&] { dialogs->showAlreadyRunning(); });
    shootModal("sign-out", [&] { dialogs->confirmSignOut(); });
    {
        auto deletion = std::make_shared<QNDeletionConfirmation>(
            std::make_shared<DeletionAlertDialogs>(),
            [&texts](const std::string& key) { return texts.text(key); });
        deletion->confirmDeletion({"/home/u/Coffer/Q3 report.pdf"}, QNDeletionEffect::cloudTrash,
                                  [](bool) {});
        shoot("deletion-alert");
        for (auto* window : Gtk::Window::list_toplevels()) {
            if (auto* dialog = dynamic_cast<Gtk::Dialog*>(window); dialog && dialog->is_visible())
                dialog->response(Gtk::RESPONSE_DELETE_EVENT);
        }
    }

    auto defaults = std::make_shared<qn::testing::InMemoryKeyValueStore>();
    auto settings = makeSettingsWindowHost(texts, defaults);
    settings->show([] {});
    shoot("settings-day");
    applyTheme(QNThemeMode::night);
    shoot("settings-night");
    shootModal("sign-in-prompt-night", [&] { dialogs->showSignInDiscovery([] {}); });
    applyTheme(QNThemeMode::day);

    auto toast = qn::gtk::makeToastView(texts);
    toast->present(false);
    shoot("toast-offline");
    toast->present(true);
    shoot("toast-restored");
    toast->dismiss();

    shootMenu(texts);
    shootTrayIcons(agent / "images");
    return 0;
}
