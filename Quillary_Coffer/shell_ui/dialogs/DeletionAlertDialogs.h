#pragma once

#include <memory>
#include <set>

#include "local_changes/QNDeletionConfirmation.h"

namespace Gtk {
class MessageDialog;
}

// The deletion question's two alerts as gtkmm message dialogs: warning style,
// modal, kept above other windows and brought to the front; the first alert
// carries the unticked checkbox and its Cancel comes first and is the
// default. Each answers once, after it closed (closed by closeAlerts() too:
// the presenter drops that answer).
//
// Main thread only, after GTK was initialised.
class DeletionAlertDialogs final : public QNDeletionAlertView {
  public:
    void showDeletionAlert(const QNDeletionAlertTexts& texts,
                           std::function<void(QNDeletionAlertAnswer)> answered) override;
    void showConfirmationRequired(const QNConfirmationRequiredTexts& texts,
                                  std::function<void()> dismissed) override;
    void closeAlerts() override;

  private:
    // The dialogs on screen; each handler takes its own out as it answers.
    std::shared_ptr<std::set<Gtk::MessageDialog*>> open_ =
        std::make_shared<std::set<Gtk::MessageDialog*>>();
};

// The presenter the agent's interface installs in the folder watcher: the
// confirmation loop on these dialogs, with the texts of the main bundle.
std::shared_ptr<QNDeletionConfirmationPresenter> makeDeletionConfirmationPresenter();
