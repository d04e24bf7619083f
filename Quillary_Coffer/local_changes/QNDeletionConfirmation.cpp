#include "local_changes/QNDeletionConfirmation.h"

namespace {

// Puts `count` in place of the format's integer placeholder.
std::string formatCount(std::string format, int count) {
    for (const char* placeholder : {"%ld", "%d"}) {
        if (auto at = format.find(placeholder); at != std::string::npos)
            return format.replace(at, std::char_traits<char>::length(placeholder),
                                  std::to_string(count));
    }
    return format;
}

}  // namespace

QNDeletionConfirmation::QNDeletionConfirmation(std::shared_ptr<QNDeletionAlertView> view,
                                               Localizer localize)
    : view_(std::move(view)), localize_(std::move(localize)) {}

QNDeletionAlertTexts QNDeletionConfirmation::alertTexts(int count) const {
    return QNDeletionAlertTexts{
        localize_("fileWatcher.delete.title"),
        count == 1 ? localize_("fileWatcher.delete.messageSingle")
                   : formatCount(localize_("fileWatcher.delete.messageMultiple"), count),
        localize_("fileWatcher.delete.confirm"),
        localize_("fileWatcher.delete.cancel"),
        localize_("fileWatcher.delete.checkbox"),
    };
}

void QNDeletionConfirmation::confirmDeletion(int count, std::function<void(bool)> completion) {
    ask(count, std::move(completion));
}

void QNDeletionConfirmation::ask(int count, std::function<void(bool)> completion) {
    view_->showDeletionAlert(
        alertTexts(count), [self = shared_from_this(), count, completion = std::move(completion)](
                               QNDeletionAlertAnswer answer) mutable {
            if (!answer.confirmPressed) {
                completion(false);
                return;
            }
            if (answer.checkboxTicked) {
                completion(true);
                return;
            }
            self->view_->showConfirmationRequired(
                QNConfirmationRequiredTexts{
                    self->localize_("fileWatcher.delete.confirmationRequired.title"),
                    self->localize_("fileWatcher.delete.confirmationRequired.message"),
                    self->localize_("fileWatcher.delete.confirmationRequired.ok"),
                },
                [self, count, completion = std::move(completion)]() mutable {
                    self->ask(count, std::move(completion));
                });
        });
}
