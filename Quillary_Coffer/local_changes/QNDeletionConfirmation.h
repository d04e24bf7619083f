#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "local_changes/QNDeletionConfirmationPresenter.h"

// The texts of the warning alert that asks for the confirmation.
struct QNDeletionAlertTexts {
    std::string title;
    std::string message;
    std::string confirmButton;  // the first button
    std::string cancelButton;   // the second button
    std::string checkbox;       // shown unticked
};

// The texts of the alert shown when the first button was pressed without the box ticked.
struct QNConfirmationRequiredTexts {
    std::string title;
    std::string message;
    std::string okButton;
};

struct QNDeletionAlertAnswer {
    bool confirmPressed = false;  // false: the second button, or the alert was closed
    bool checkboxTicked = false;
};

// The two alerts as a window layer draws them: each is modal, brings the
// agent to the front and answers once, on the main thread, after it closed.
class QNDeletionAlertView {
  public:
    virtual ~QNDeletionAlertView() = default;
    virtual void showDeletionAlert(const QNDeletionAlertTexts& texts,
                                   std::function<void(QNDeletionAlertAnswer)> answered) = 0;
    virtual void showConfirmationRequired(const QNConfirmationRequiredTexts& texts,
                                          std::function<void()> dismissed) = 0;
    // Closes the alerts shown; those closed so never answer.
    virtual void closeAlerts() = 0;
};

// The confirmation dialog's logic: it shows the warning alert and ends with a
// refusal when the second button is pressed, with a confirmation when the
// first button is pressed while the box is ticked; the first button without
// the box shows the reminder and then a new warning alert, box unticked.
//
// Texts come from `localize` with the keys "fileWatcher.delete.*" and say
// what the deletion does (the effect the question is put with); for one item
// each text of the "...Single" keys names it ("%@"), for several the others
// take the count ("%d" or "%ld"). A withdrawn question's alerts close and
// its completion never runs.
// Main thread only; the completion of confirmDeletion runs at most once.
// Create it with std::make_shared: an open question keeps the object alive.
class QNDeletionConfirmation final : public QNDeletionConfirmationPresenter,
                                     public std::enable_shared_from_this<QNDeletionConfirmation> {
  public:
    using Localizer = std::function<std::string(const std::string& key)>;

    QNDeletionConfirmation(std::shared_ptr<QNDeletionAlertView> view, Localizer localize);

    void confirmDeletion(const std::vector<std::string>& paths, QNDeletionEffect effect,
                         std::function<void(bool confirmed)> completion) override;
    void withdraw() override;

    // The warning alert's texts for the items at `paths`.
    QNDeletionAlertTexts alertTexts(const std::vector<std::string>& paths,
                                    QNDeletionEffect effect) const;

  private:
    void ask(QNDeletionAlertTexts texts, uint64_t question, std::function<void(bool)> completion);

    std::shared_ptr<QNDeletionAlertView> view_;
    Localizer localize_;
    // Counts the questions put and withdrawn: an answer to an older one is dropped.
    uint64_t question_ = 0;
};
