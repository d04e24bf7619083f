/*
 * Shows the deletion question's alerts without blocking: each show method builds a dialog on the
 * heap, records it in the shared open_ set, presents it and returns. The answer comes later
 * through the dialog's response signal, whose handler takes the dialog out of the set, hides it
 * and then calls the caller's function. closeAlerts() uses the same path by sending a response to
 * the open dialogs, so their callbacks run too.
 */
#include "shell_ui/dialogs/DeletionAlertDialogs.h"

#include <gtkmm.h>

#include "core/config/QNBundle.h"

namespace {

// A warning dialog that deletes itself once it has answered.
Gtk::MessageDialog* makeWarning(const std::string& title, const std::string& message) {
    // The first flag turns markup off, so characters such as & or < in a title are shown as they
    // are; the last one makes the dialog modal. The callers add their own buttons.
    auto* dialog =
        new Gtk::MessageDialog(title, false, Gtk::MESSAGE_WARNING, Gtk::BUTTONS_NONE, true);
    dialog->set_secondary_text(message);
    dialog->set_keep_above(true);
    dialog->set_position(Gtk::WIN_POS_CENTER);
    return dialog;
}

void dispose(Gtk::MessageDialog* dialog, std::set<Gtk::MessageDialog*>& open) {
    // Taken out before the caller's function runs, so a closeAlerts() made from inside that
    // function no longer reaches this dialog.
    open.erase(dialog);
    dialog->hide();
    // Not inside its own signal handler: once the handler has returned.
    Glib::signal_idle().connect_once([dialog] { delete dialog; });
}

}  // namespace

void DeletionAlertDialogs::showDeletionAlert(const QNDeletionAlertTexts& texts,
                                             std::function<void(QNDeletionAlertAnswer)> answered) {
    Gtk::MessageDialog* dialog = makeWarning(texts.title, texts.message);
    // GTK's order, the affirmative button last; a destructive one is never
    // the default, so Enter cancels.
    dialog->add_button(texts.cancelButton, Gtk::RESPONSE_CANCEL);
    auto* confirm = dialog->add_button(texts.confirmButton, Gtk::RESPONSE_ACCEPT);
    confirm->get_style_context()->add_class("destructive-action");
    dialog->set_default_response(Gtk::RESPONSE_CANCEL);
    // Managed, so the dialog owns the checkbox and deletes it with itself; the pointer the handler
    // captures is valid as long as the dialog is.
    auto* checkbox = Gtk::make_managed<Gtk::CheckButton>(texts.checkbox);
    checkbox->set_active(false);
    dialog->get_message_area()->pack_start(*checkbox, Gtk::PACK_SHRINK);
    checkbox->show();
    open_->insert(dialog);
    // The handler shares ownership of the set, so a dialog may still answer after the
    // DeletionAlertDialogs object is gone.
    dialog->signal_response().connect(
        [dialog, checkbox, open = open_, answered = std::move(answered)](int response) {
            // A response other than ACCEPT, such as closing the window, counts as not confirmed.
            // The checkbox state is passed on either way.
            const QNDeletionAlertAnswer answer{response == Gtk::RESPONSE_ACCEPT,
                                               checkbox->get_active()};
            dispose(dialog, *open);
            answered(answer);
        });
    dialog->present();
}

void DeletionAlertDialogs::showConfirmationRequired(const QNConfirmationRequiredTexts& texts,
                                                    std::function<void()> dismissed) {
    Gtk::MessageDialog* dialog = makeWarning(texts.title, texts.message);
    dialog->add_button(texts.okButton, Gtk::RESPONSE_OK);
    open_->insert(dialog);
    dialog->signal_response().connect(
        [dialog, open = open_, dismissed = std::move(dismissed)](int) {
            dispose(dialog, *open);
            dismissed();
        });
    dialog->present();
}

void DeletionAlertDialogs::closeAlerts() {
    // Walks a copy: response() runs the handler at once, and its erase from open_ would invalidate
    // the iterator of a loop over the set itself.
    const auto open = *open_;
    for (Gtk::MessageDialog* dialog : open)
        dialog->response(Gtk::RESPONSE_DELETE_EVENT);
}

std::shared_ptr<QNDeletionConfirmationPresenter> makeDeletionConfirmationPresenter() {
    return std::make_shared<QNDeletionConfirmation>(
        std::make_shared<DeletionAlertDialogs>(),
        [](const std::string& key) { return QNBundle::main()->localizedString(key); });
}
