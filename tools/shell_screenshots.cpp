// Saves PNGs of the shell's windows for review by eye: the sign-in prompt,
// the agreement, the already-running, sign-out and deletion alerts, the
// settings window (day and night), the network notice in both states and the
// tray menu popped up as a plain menu. Run on a display (scripts/screenshots.sh gives
// it a virtual one). Usage: qn-shell-screenshots OUTPUT-FOLDER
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
        deletion->confirmDeletion({"/home/u/Coffer/Q3 report.pdf"}, [](bool) {});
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
    return 0;
}
