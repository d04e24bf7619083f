#include "local_changes/QNDeletionConfirmation.h"

#include <filesystem>

namespace {

// Puts `value` in place of the format's first placeholder of `placeholders`.
std::string fill(std::string format, std::initializer_list<const char*> placeholders,
                 const std::string& value) {
    for (const char* placeholder : placeholders) {
        if (auto at = format.find(placeholder); at != std::string::npos)
            return format.replace(at, std::char_traits<char>::length(placeholder), value);
    }
    return format;
}

}  // namespace

QNDeletionConfirmation::QNDeletionConfirmation(std::shared_ptr<QNDeletionAlertView> view,
                                               Localizer localize)
    : view_(std::move(view)), localize_(std::move(localize)) {}

QNDeletionAlertTexts QNDeletionConfirmation::alertTexts(
    const std::vector<std::string>& paths) const {
    const std::string message = paths.size() == 1
                                    ? fill(localize_("fileWatcher.delete.messageSingle"), {"%@"},
                                           std::filesystem::path(paths.front()).filename().string())
                                    : fill(localize_("fileWatcher.delete.messageMultiple"),
                                           {"%ld", "%d"}, std::to_string(paths.size()));
    return QNDeletionAlertTexts{
        localize_("fileWatcher.delete.title"),    message,
        localize_("fileWatcher.delete.confirm"),  localize_("fileWatcher.delete.cancel"),
        localize_("fileWatcher.delete.checkbox"),
    };
}

void QNDeletionConfirmation::confirmDeletion(const std::vector<std::string>& paths,
                                             std::function<void(bool)> completion) {
    ask(alertTexts(paths), std::move(completion));
}

void QNDeletionConfirmation::ask(QNDeletionAlertTexts texts, std::function<void(bool)> completion) {
    view_->showDeletionAlert(
        texts, [self = shared_from_this(), texts,
                completion = std::move(completion)](QNDeletionAlertAnswer answer) mutable {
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
                [self, texts = std::move(texts), completion = std::move(completion)]() mutable {
                    self->ask(std::move(texts), std::move(completion));
                });
        });
}
