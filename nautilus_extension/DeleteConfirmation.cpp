#include "nautilus_extension/DeleteConfirmation.h"

namespace quillary_sync {

DeleteDialogTexts DeleteDialogTexts::from(const StringTable& table) {
    return {
        .title = table.text("finder.delete.title"),
        .message = table.text("finder.delete.message"),
        .confirm = table.text("finder.delete.confirm"),
        .cancel = table.text("finder.delete.cancel"),
        .checkbox = table.text("finder.delete.checkbox"),
        .reminderTitle = table.text("finder.delete.confirmationRequired.title"),
        .reminderMessage = table.text("finder.delete.confirmationRequired.message"),
        .reminderOk = table.text("finder.delete.confirmationRequired.ok"),
    };
}

void DeleteConfirmation::run(std::shared_ptr<DeleteConfirmationPresenter> presenter,
                             DeleteDialogTexts texts, std::function<void()> onConfirmed) {
    std::make_shared<DeleteConfirmation>(std::move(presenter), std::move(texts),
                                         std::move(onConfirmed))
        ->ask();
}

DeleteConfirmation::DeleteConfirmation(std::shared_ptr<DeleteConfirmationPresenter> presenter,
                                       DeleteDialogTexts texts, std::function<void()> onConfirmed)
    : presenter_(std::move(presenter)),
      texts_(std::move(texts)),
      onConfirmed_(std::move(onConfirmed)) {}

void DeleteConfirmation::ask() {
    presenter_->showConfirmation(
        texts_, [self = shared_from_this()](ConfirmationAnswer answer) { self->answered(answer); });
}

void DeleteConfirmation::answered(ConfirmationAnswer answer) {
    switch (answer) {
        case ConfirmationAnswer::cancelled:
            return;
        case ConfirmationAnswer::confirmedTicked:
            onConfirmed_();
            return;
        case ConfirmationAnswer::confirmedUnticked:
            presenter_->showReminder(texts_, [self = shared_from_this()] { self->ask(); });
            return;
    }
}

}  // namespace quillary_sync
