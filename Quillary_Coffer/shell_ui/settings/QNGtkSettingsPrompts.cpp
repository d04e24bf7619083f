/*
 * Asks the settings window's yes-or-no questions in modal dialogs. The public methods supply
 * widget names and text keys, and two builders do the rest: confirm() for plain alerts and
 * runSheet() for questions with a box to tick. Both hand their dialog to run(), which places it
 * over the anchor's window and blocks until there is an answer. Since a nested main loop runs
 * meanwhile, callers must expect other main-queue work to happen before the answer comes back.
 */
#include "shell_ui/settings/QNGtkSettingsPrompts.h"

#include <gtkmm.h>

namespace {

// Positive on purpose: the response ids GTK defines itself are negative, so closing the dialog by
// the window manager cannot be mistaken for kConfirm.
enum PromptResponse { kCancel = 1, kConfirm = 2 };

Gtk::Window* windowOf(GtkWidget* anchor) {
    if (anchor == nullptr)
        return nullptr;
    // For a widget that is not in a window GTK returns its topmost ancestor, which may be the
    // widget itself. The checks below turn that case into no parent, and the dialog is then shown
    // without one.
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

// Apart from name, which becomes the dialog's widget name, the fields are text keys that
// runSheet() resolves.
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

// A warning alert whose affirmative button, last in GTK's order, does
// something that cannot be taken back: Cancel comes first and is the default.
bool QNGtkSettingsPrompts::confirm(const Alert& alert) {
    // The first false keeps the title from being parsed as markup. No stock buttons are used, so
    // that both can be added below with their own texts and ids.
    Gtk::MessageDialog dialog(text(alert.title), false, Gtk::MESSAGE_WARNING, Gtk::BUTTONS_NONE,
                              true);
    dialog.set_name(alert.name);
    dialog.set_title(text(alert.title));
    // The message arrives as finished text, unlike the other fields, because the clear-logs
    // question has to fill in its count first.
    dialog.set_secondary_text(alert.message);
    dialog.add_button(text(alert.cancel), kCancel);
    auto* button = dialog.add_button(text(alert.confirm), kConfirm);
    button->get_style_context()->add_class("destructive-action");
    dialog.set_default_response(kCancel);
    return run(dialog, anchor_) == kConfirm;
}

bool QNGtkSettingsPrompts::confirmSignOut() {
    return confirm({"qn-settings-sign-out", "settings.logout.title",
                    text("settings.logout.message"), "settings.logout.cancel",
                    "settings.logout.button"});
}

bool QNGtkSettingsPrompts::confirmClearLogs(int64_t count) {
    return confirm({"qn-settings-clear-logs", "settings.logs.clearTitle",
                    texts_(QNSettingsText{"settings.logs.clearMessage", {std::to_string(count)}}),
                    "settings.logs.cancel", "settings.logs.clearButton"});
}

bool QNGtkSettingsPrompts::confirmReset() {
    return confirm({"qn-settings-reset", "settings.reset.title", text("settings.reset.message"),
                    "settings.reset.cancel", "settings.reset.button"});
}

bool QNGtkSettingsPrompts::confirmBidirectionalSync() {
    return runSheet({"qn-settings-two-way-sheet", "settings.securityWarning.title",
                     "settings.securityWarning.message", "settings.securityWarning.checkbox",
                     "settings.securityWarning.enable"});
}

bool QNGtkSettingsPrompts::confirmDeleteCloudCopy() {
    return runSheet({"qn-settings-delete-copy-sheet", "settings.deleteCloudCopy.title",
                     "settings.deleteCloudCopy.message", "settings.deleteCloudCopy.checkbox",
                     "settings.deleteCloudCopy.enable"});
}

// Title, message and the box to tick, centred in a fixed 420 x 220 sheet,
// over its two buttons; enable stays insensitive until the box is ticked.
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
    // The title is resolved text put inside markup, so it must be escaped: a bare "&" or "<" in a
    // translation would make the markup invalid.
    title.set_markup("<b>" + Glib::Markup::escape_text(text(sheet.title)) + "</b>");
    Gtk::Label message(text(sheet.message));
    message.set_line_wrap(true);
    message.set_max_width_chars(52);
    message.set_justify(Gtk::JUSTIFY_CENTER);
    Gtk::CheckButton checkbox(text(sheet.checkbox));
    checkbox.set_halign(Gtk::ALIGN_CENTER);
    // The three widgets are locals that the box does not own. They stay alive through run() and,
    // being declared after the dialog, are destroyed before it.
    box->pack_start(title, Gtk::PACK_SHRINK);
    box->pack_start(message, Gtk::PACK_EXPAND_WIDGET);
    box->pack_start(checkbox, Gtk::PACK_SHRINK);
    // This sheet shares the warning sheet's cancel text.
    dialog.add_button(text("settings.securityWarning.cancel"), kCancel);
    auto* enable = dialog.add_button(text(sheet.enable), kConfirm);
    enable->set_name("qn-sheet-enable");
    enable->get_style_context()->add_class("destructive-action");
    // Matches the box, which starts unticked; the handler below then follows each toggle, so
    // unticking disables the button again.
    dialog.set_response_sensitive(kConfirm, false);
    dialog.set_default_response(kCancel);

    // Capturing locals by reference works because run() returns before they go out of scope.
    checkbox.signal_toggled().connect(
        [&dialog, &checkbox] { dialog.set_response_sensitive(kConfirm, checkbox.get_active()); });
    box->show_all();
    // Both the answer and the box are checked, so a confirm response without a ticked box still
    // counts as no.
    return run(dialog, anchor_) == kConfirm && checkbox.get_active();
}
