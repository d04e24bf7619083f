/*
 * Shows the deletion confirmation and the reminder as GTK message dialogs and passes the user's
 * answer to a callback. newDialog() builds the window, the show method adds its buttons, and
 * present() ties a heap-allocated Pending to the response signal. onResponse() then takes the
 * callback out, destroys the dialog and calls back last, so the callback can open another dialog.
 * Nothing blocks: the show methods return once the window is presented.
 */
#include "nautilus_extension/nautilus/GtkDeletePresenter.h"

#include <gtk/gtk.h>

namespace quillary_sync {

namespace {

// What a shown dialog answers to. Freed with the dialog; a dialog destroyed
// without an answer (its parent window closed) calls nothing, which ends the
// confirmation as a cancel would.
struct Pending {
    std::function<void(int response, bool ticked)> done;
    // Borrowed from the dialog's widget tree. Null for the reminder, which has no checkbox and so
    // reports unticked.
    GtkCheckButton* checkbox = nullptr;
};

// Null when the process has no default GtkApplication or that application has no active window;
// the dialog then opens without a parent.
GtkWindow* activeWindow() {
    GApplication* application = g_application_get_default();
    if (application && GTK_IS_APPLICATION(application))
        return gtk_application_get_active_window(GTK_APPLICATION(application));
    return nullptr;
}

void onResponse(GtkDialog* dialog, int response, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    // Taken out first: destroying the dialog frees `pending`.
    auto done = std::move(pending->done);
    // Must be read before the dialog is destroyed, because the checkbox and `pending` go with it.
    const bool ticked = pending->checkbox && gtk_check_button_get_active(pending->checkbox);
    gtk_window_destroy(GTK_WINDOW(dialog));
    if (done)
        done(response, ticked);
}

GtkWidget* newDialog(GtkMessageType type, const std::string& title, const std::string& message) {
    // The texts pass through "%s", so a percent sign in one, as in "100%.txt", is shown and not
    // read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(
        activeWindow(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
        GTK_BUTTONS_NONE, "%s", title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
    return dialog;
}

void present(GtkWidget* dialog, Pending* pending) {
    // The closure owns `pending`: its destroy function is the one place that deletes it, and it
    // runs when the handler goes away with the dialog, answered or not.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(onResponse), pending,
        [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(dialog));
}

class GtkDeletePresenter final : public DeleteConfirmationPresenter {
  public:
    void showConfirmation(const DeleteDialogTexts& texts,
                          std::function<void(ConfirmationAnswer)> done) override {
        GtkWidget* dialog = newDialog(GTK_MESSAGE_WARNING, texts.title, texts.message);
        // GTK's order, the affirmative button last; a destructive one is
        // never the default, so Enter cancels.
        gtk_dialog_add_button(GTK_DIALOG(dialog), texts.cancel.c_str(), GTK_RESPONSE_CANCEL);
        GtkWidget* confirm =
            gtk_dialog_add_button(GTK_DIALOG(dialog), texts.confirm.c_str(), GTK_RESPONSE_ACCEPT);
        gtk_widget_add_css_class(confirm, "destructive-action");
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        GtkWidget* checkbox = gtk_check_button_new_with_label(texts.checkbox.c_str());
        gtk_box_append(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))),
                       checkbox);
        // Closing the window also arrives as a response, GTK_RESPONSE_DELETE_EVENT, so everything
        // but ACCEPT counts as a cancel and the tick is then dropped.
        auto* pending = new Pending{[done = std::move(done)](int response, bool ticked) {
                                        if (response != GTK_RESPONSE_ACCEPT)
                                            done(ConfirmationAnswer::cancelled);
                                        else
                                            done(ticked ? ConfirmationAnswer::confirmedTicked
                                                        : ConfirmationAnswer::confirmedUnticked);
                                    },
                                    GTK_CHECK_BUTTON(checkbox)};
        present(dialog, pending);
    }

    void showReminder(const DeleteDialogTexts& texts, std::function<void()> done) override {
        GtkWidget* dialog =
            newDialog(GTK_MESSAGE_WARNING, texts.reminderTitle, texts.reminderMessage);
        gtk_dialog_add_button(GTK_DIALOG(dialog), texts.reminderOk.c_str(), GTK_RESPONSE_OK);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        // The response is ignored: pressing OK and closing the window both continue with `done`.
        present(dialog, new Pending{[done = std::move(done)](int, bool) { done(); }});
    }
};

}  // namespace

std::shared_ptr<DeleteConfirmationPresenter> makeGtkDeletePresenter() {
    if (!gtk_is_initialized())
        return nullptr;
    return std::make_shared<GtkDeletePresenter>();
}

}  // namespace quillary_sync
