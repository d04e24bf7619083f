#include "shell_ui/settings/QNGtkSettingsPrompts.h"

#include <gtkmm.h>

namespace {

enum PromptResponse { kCancel = 1, kConfirm = 2 };

Gtk::Window* windowOf(GtkWidget* anchor) {
    if (anchor == nullptr)
        return nullptr;
    GtkWidget* top = gtk_widget_get_toplevel(anchor);
    if (top == nullptr || !gtk_widget_is_toplevel(top) || !GTK_IS_WINDOW(top))
        return nullptr;
    return Glib::wrap(GTK_WINDOW(top));
}

// Runs the dialog in a nested main loop (the main queue keeps being served)
// above the settings window; closing it by the window manager is a cancel.
int run(Gtk::Dialog& dialog, GtkWidget* anchor) {
    if (auto* parent = windowOf(anchor))
        dialog.set_transient_for(*parent);
    dialog.set_modal(true);
    dialog.set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
    const int response = dialog.run();
    dialog.hide();
    return response;
}

}  // namespace

struct QNGtkSettingsPrompts::Sheet {
    const char* name;
    const char* title;
    const char* message;
    const char* checkbox;
    const char* enable;
};

QNGtkSettingsPrompts::QNGtkSettingsPrompts(QNSettingsTextResolver texts)
    : texts_(std::move(texts)) {}

std::string QNGtkSettingsPrompts::text(const std::string& key) const {
    return texts_(QNSettingsText{key});
}

bool QNGtkSettingsPrompts::confirmSignOut() {
    Gtk::MessageDialog dialog(text("settings.logout.title"), false, Gtk::MESSAGE_WARNING,
                              Gtk::BUTTONS_NONE, true);
    dialog.set_name("qn-settings-sign-out");
    dialog.set_title(text("settings.logout.title"));
    dialog.set_secondary_text(text("settings.logout.message"));
    dialog.add_button(text("settings.logout.cancel"), kCancel);
    auto* signOut = dialog.add_button(text("settings.logout.button"), kConfirm);
    signOut->get_style_context()->add_class("destructive-action");
    dialog.set_default_response(kCancel);
    return run(dialog, anchor_) == kConfirm;
}

bool QNGtkSettingsPrompts::confirmClearLogs() {
    Gtk::MessageDialog dialog(text("settings.logs.clearTitle"), false, Gtk::MESSAGE_WARNING,
                              Gtk::BUTTONS_NONE, true);
    dialog.set_name("qn-settings-clear-logs");
    dialog.set_title(text("settings.logs.clearTitle"));
    auto* clear = dialog.add_button(text("settings.logs.clearButton"), kConfirm);
    clear->get_style_context()->add_class("destructive-action");
    dialog.add_button(text("settings.logs.cancel"), kCancel);
    dialog.set_default_response(kCancel);
    return run(dialog, anchor_) == kConfirm;
}

bool QNGtkSettingsPrompts::confirmBidirectionalSync() {
    return runSheet({"qn-settings-two-way-sheet", "settings.securityWarning.title",
                     "settings.securityWarning.message", "settings.securityWarning.checkbox",
                     "settings.securityWarning.enable"});
}

bool QNGtkSettingsPrompts::confirmDeleteCloudCopy() {
    // This sheet shares the warning sheet's cancel text.
    return runSheet({"qn-settings-delete-copy-sheet", "settings.deleteCloudCopy.title",
                     "settings.deleteCloudCopy.message", "settings.deleteCloudCopy.checkbox",
                     "settings.deleteCloudCopy.enable"});
}

// Title, message, the box to tick and the two buttons, centred in a fixed
// 420 x 220 sheet; enable stays insensitive until the box is ticked.
bool QNGtkSettingsPrompts::runSheet(const Sheet& sheet) {
    Gtk::Dialog dialog;
    dialog.set_name(sheet.name);
    dialog.set_title(text(sheet.title));
    dialog.set_resizable(false);
    dialog.set_default_size(420, 220);
    auto* box = dialog.get_content_area();
    box->set_spacing(16);
    box->set_border_width(20);

    Gtk::Label title;
    title.set_markup("<b>" + Glib::Markup::escape_text(text(sheet.title)) + "</b>");
    Gtk::Label message(text(sheet.message));
    message.set_line_wrap(true);
    message.set_max_width_chars(52);
    message.set_justify(Gtk::JUSTIFY_CENTER);
    Gtk::CheckButton checkbox(text(sheet.checkbox));
    checkbox.set_halign(Gtk::ALIGN_CENTER);
    Gtk::Box buttons(Gtk::ORIENTATION_HORIZONTAL, 12);
    buttons.set_halign(Gtk::ALIGN_CENTER);
    Gtk::Button cancel(text("settings.securityWarning.cancel"));
    Gtk::Button enable(text(sheet.enable));
    enable.set_name("qn-sheet-enable");
    enable.get_style_context()->add_class("destructive-action");
    enable.set_sensitive(false);
    buttons.pack_start(cancel, Gtk::PACK_SHRINK);
    buttons.pack_start(enable, Gtk::PACK_SHRINK);
    box->pack_start(title, Gtk::PACK_SHRINK);
    box->pack_start(message, Gtk::PACK_EXPAND_WIDGET);
    box->pack_start(checkbox, Gtk::PACK_SHRINK);
    box->pack_start(buttons, Gtk::PACK_SHRINK);

    checkbox.signal_toggled().connect(
        [&enable, &checkbox] { enable.set_sensitive(checkbox.get_active()); });
    cancel.signal_clicked().connect([&dialog] { dialog.response(kCancel); });
    enable.signal_clicked().connect([&dialog, &checkbox] {
        if (checkbox.get_active())
            dialog.response(kConfirm);
    });
    box->show_all();
    cancel.grab_focus();
    return run(dialog, anchor_) == kConfirm && checkbox.get_active();
}
