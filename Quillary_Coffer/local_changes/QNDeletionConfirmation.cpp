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
                                               Localizer localize,
                                               std::function<QNDeletionEffect()> effect)
    : view_(std::move(view)), localize_(std::move(localize)), effect_(std::move(effect)) {}

QNDeletionAlertTexts QNDeletionConfirmation::alertTexts(
    const std::vector<std::string>& paths) const {
    const QNDeletionEffect effect = effect_ ? effect_() : QNDeletionEffect::cloudTrash;
    const bool kept = effect != QNDeletionEffect::cloudTrash;
    const char* message = effect == QNDeletionEffect::cloudTrash ? "fileWatcher.delete.message"
                          : effect == QNDeletionEffect::comesBack
                              ? "fileWatcher.delete.messageComesBack"
                              : "fileWatcher.delete.messageKept";
    const std::string title = kept ? "fileWatcher.delete.titleKept" : "fileWatcher.delete.title";
    const std::string checkbox =
        kept ? "fileWatcher.delete.checkboxKept" : "fileWatcher.delete.checkbox";
    // One item is named; several are counted.
    const bool single = paths.size() == 1;
    const auto text = [&](const std::string& key) {
        if (single)
            return fill(localize_(key + "Single"), {"%@"},
                        std::filesystem::path(paths.front()).filename().string());
        return fill(localize_(key == message ? key + "Multiple" : key), {"%ld", "%d"},
                    std::to_string(paths.size()));
    };
    return QNDeletionAlertTexts{
        text(title),
        text(message),
        localize_("fileWatcher.delete.confirm"),
        localize_("fileWatcher.delete.cancel"),
        text(checkbox),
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
