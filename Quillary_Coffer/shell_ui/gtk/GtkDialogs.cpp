// The agent's modal dialogs. Each runs a nested main loop (Gtk::Dialog::run),
// so the main queue keeps being served while it waits for the user; closing a
// dialog through the window manager answers the cautious way.
#include <gtkmm.h>

#include "shell_ui/gtk/QNGtkShell.h"
#include "shell_ui/texts/QNTexts.h"

namespace qn::gtk {
namespace {

enum Response { kFirst = 1, kSecond = 2 };

// Buttons that draw no focus ring until the keyboard moves the focus (GTK
// shows it only then); they stay reachable by Tab and by their mnemonics.
void dropFocusRings(Gtk::Dialog& dialog) {
    for (auto* child : dialog.get_action_area()->get_children()) {
        if (auto* button = dynamic_cast<Gtk::Button*>(child))
            button->set_focus_on_click(false);
    }
}

int modalDepth = 0;

int runAbove(Gtk::Dialog& dialog) {
    dialog.set_keep_above(true);
    dialog.set_position(Gtk::WIN_POS_CENTER);
    dialog.present();
    ++modalDepth;
    const int response = dialog.run();
    --modalDepth;
    dialog.hide();
    return response;
}

// Window managers and tests find a dialog by its title: the message.
int runAbove(Gtk::MessageDialog& dialog, const std::string& title, int defaultResponse) {
    dialog.set_title(title);
    dialog.set_default_response(defaultResponse);
    return runAbove(static_cast<Gtk::Dialog&>(dialog));
}

class GtkDialogs final : public QNShellDialogs {
  public:
    GtkDialogs(const QNTexts& texts, std::string agreementURL, std::filesystem::path appIcon)
        : texts_(texts), agreementURL_(std::move(agreementURL)), appIcon_(std::move(appIcon)) {}

    void showAlreadyRunning() override {
        Gtk::MessageDialog dialog(texts_.text("appDelegate.alreadyRunning.title"), false,
                                  Gtk::MESSAGE_WARNING, Gtk::BUTTONS_NONE, true);
        dialog.set_secondary_text(texts_.text("appDelegate.alreadyRunning.message"));
        dialog.add_button(texts_.text("appDelegate.alreadyRunning.ok"), kFirst);
        runAbove(dialog, texts_.text("appDelegate.alreadyRunning.title"), kFirst);
    }

    bool showEula() override {
        Gtk::MessageDialog dialog(texts_.text("eula.title"), false, Gtk::MESSAGE_INFO,
                                  Gtk::BUTTONS_NONE, true);
        dialog.set_secondary_text(texts_.text("eula.message"));
        // GTK's order: the affirmative answer last.
        dialog.add_button(texts_.text("eula.disagree"), kSecond);
        dialog.add_button(texts_.text("eula.agree"), kFirst);
        Gtk::Label link;
        link.set_markup("<a href=\"" + Glib::Markup::escape_text(agreementURL_) + "\">" +
                        Glib::Markup::escape_text(texts_.text("eula.linkText")) + "</a>");
        link.set_size_request(340, 40);
        link.set_justify(Gtk::JUSTIFY_CENTER);
        link.set_margin_top(8);
        link.set_margin_bottom(8);
        dialog.get_message_area()->pack_start(link, Gtk::PACK_SHRINK);
        link.show();
        dropFocusRings(dialog);
        return runAbove(dialog, texts_.text("eula.title"), kFirst) == kFirst;
    }

    void showSignInDiscovery(std::function<void()> onSignIn) override;

    bool confirmSignOut() override {
        Gtk::MessageDialog dialog(texts_.text("menu.signOut.title"), false, Gtk::MESSAGE_WARNING,
                                  Gtk::BUTTONS_NONE, true);
        dialog.set_secondary_text(texts_.text("menu.signOut.message"));
        dialog.add_button(texts_.text("menu.signOut.cancel"), kFirst);
        auto* signOut = dialog.add_button(texts_.text("menu.signOut.confirm"), kSecond);
        signOut->get_style_context()->add_class("destructive-action");
        dropFocusRings(dialog);
        return runAbove(dialog, texts_.text("menu.signOut.title"), kFirst) == kSecond;
    }

  private:
    const QNTexts& texts_;
    std::string agreementURL_;
    std::filesystem::path appIcon_;
};

// The sign-in prompt: the application's icon, a title, a message and two
// buttons; no close button, so the buttons are the way out (closing it
// through the window manager counts as "not now").
void GtkDialogs::showSignInDiscovery(std::function<void()> onSignIn) {
    Gtk::Dialog dialog;
    dialog.set_name("qn-sign-in-prompt");
    dialog.set_title(texts_.text("firstRun.signIn.title"));
    dialog.set_deletable(false);
    dialog.set_resizable(false);
    dialog.set_default_size(320, 320);
    dialog.set_modal(true);

    auto* box = dialog.get_content_area();
    box->set_spacing(14);
    box->set_border_width(24);
    Gtk::Image icon;
    try {
        icon.set(Gdk::Pixbuf::create_from_file(appIcon_.string(), 72, 72, true));
    } catch (const Glib::Error&) {
        icon.set_from_icon_name("folder-remote", Gtk::ICON_SIZE_DIALOG);
    }
    Gtk::Label title;
    title.set_markup("<b>" + Glib::Markup::escape_text(texts_.text("firstRun.signIn.title")) +
                     "</b>");
    Gtk::Label message(texts_.text("firstRun.signIn.message"));
    message.set_line_wrap(true);
    message.set_max_width_chars(36);
    message.set_justify(Gtk::JUSTIFY_CENTER);
    message.get_style_context()->add_class("dim-label");
    Gtk::Button signIn(texts_.text("firstRun.signIn.signInButton"));
    signIn.set_name("qn-sign-in-button");
    signIn.get_style_context()->add_class("suggested-action");
    signIn.set_size_request(-1, 30);
    Gtk::Button notNow(texts_.text("firstRun.signIn.notNowButton"));
    notNow.set_size_request(-1, 30);
    box->pack_start(icon, Gtk::PACK_SHRINK);
    box->pack_start(title, Gtk::PACK_SHRINK);
    box->pack_start(message, Gtk::PACK_EXPAND_WIDGET);
    box->pack_start(signIn, Gtk::PACK_SHRINK);
    box->pack_start(notNow, Gtk::PACK_SHRINK);
    signIn.signal_clicked().connect([&dialog] { dialog.response(kFirst); });
    notNow.signal_clicked().connect([&dialog] { dialog.response(kSecond); });
    box->show_all();
    signIn.grab_focus();
    if (runAbove(dialog) == kFirst && onSignIn)
        onSignIn();
}

}  // namespace

bool isInModalLoop() {
    return modalDepth > 0;
}

std::shared_ptr<QNShellDialogs> makeDialogs(const QNTexts& texts, std::string agreementURL,
                                            std::filesystem::path appIcon) {
    return std::make_shared<GtkDialogs>(texts, std::move(agreementURL), std::move(appIcon));
}

}  // namespace qn::gtk
