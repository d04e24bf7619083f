#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nautilus_extension/SharedConfig.h"
#include "nautilus_extension/StringTable.h"

namespace quillary_sync {

// The texts of the two dialogs, looked up once per confirmation. The message
// says what becomes of the items' copies in Coffer: they go to Coffer's trash
// only when the agent deletes cloud copies ("deleteServerCopy"); otherwise
// they stay, and in two-way sync they come back to this computer.
struct DeleteDialogTexts {
    std::string title, message, confirm, cancel, checkbox;
    std::string reminderTitle, reminderMessage, reminderOk;

    // The title names what is deleted: the item's name ("%@" of
    // "finder.delete.title") or, for several, their number ("%d" of
    // "finder.delete.titleMultiple"); for one item the message, the checkbox
    // and the reminder speak of it alone (their keys ending in "Single").
    static DeleteDialogTexts from(const StringTable& table, const std::vector<std::string>& paths,
                                  CloudCopies cloudCopies);
};

// How the user left the confirmation dialog. Closing it counts as cancelled.
enum class ConfirmationAnswer { cancelled, confirmedUnticked, confirmedTicked };

// Shows the two dialogs of a deletion without waiting for them: each call
// returns at once and calls `done` once, later, on the main thread; or never,
// when the dialog is destroyed unanswered (its parent window closed), which
// ends the confirmation as a cancel does.
class DeleteConfirmationPresenter {
  public:
    virtual ~DeleteConfirmationPresenter() = default;

    // A warning: message, the cancel button (first, the default: Enter never
    // deletes), the confirm button and a checkbox that starts unticked.
    virtual void showConfirmation(const DeleteDialogTexts& texts,
                                  std::function<void(ConfirmationAnswer)> done) = 0;
    // A warning with one button; `done` runs however it is left.
    virtual void showReminder(const DeleteDialogTexts& texts, std::function<void()> done) = 0;
};

// The confirmation loop of one deletion: confirmation; confirmed unticked ->
// reminder -> a fresh confirmation; confirmed ticked -> `onConfirmed`;
// cancelled -> nothing. It keeps itself alive through the presenter's
// callbacks, so the caller need not hold it.
class DeleteConfirmation : public std::enable_shared_from_this<DeleteConfirmation> {
  public:
    static void run(std::shared_ptr<DeleteConfirmationPresenter> presenter, DeleteDialogTexts texts,
                    std::function<void()> onConfirmed);

    DeleteConfirmation(std::shared_ptr<DeleteConfirmationPresenter> presenter,
                       DeleteDialogTexts texts, std::function<void()> onConfirmed);

  private:
    void ask();
    void answered(ConfirmationAnswer answer);

    std::shared_ptr<DeleteConfirmationPresenter> presenter_;
    DeleteDialogTexts texts_;
    std::function<void()> onConfirmed_;
};

}  // namespace quillary_sync
