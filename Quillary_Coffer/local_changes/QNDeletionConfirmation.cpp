/*
 * Puts a deletion question to the user and turns the alert answers into at most one call of the
 * completion. confirmDeletion() builds the texts once and passes them to ask(), which shows the
 * alert and then completes, or shows the reminder and calls itself again with the same texts. Each
 * question carries a number that its callbacks compare with question_, so a withdrawal or a newer
 * question makes the older callbacks do nothing.
 */
#include "local_changes/QNDeletionConfirmation.h"

#include <filesystem>

namespace {

// Puts `value` in place of the format's first placeholder of `placeholders`.
std::string fill(std::string format, std::initializer_list<const char*> placeholders,
                 const std::string& value) {
    // Placeholders are tried in list order, and only the first occurrence of the first one found
    // is replaced: "Delete %ld items" with "3" becomes "Delete 3 items". The inserted value is not
    // searched again, so a file name containing "%@" stays intact. A format with no placeholder
    // comes back unchanged.
    for (const char* placeholder : placeholders) {
        if (auto at = format.find(placeholder); at != std::string::npos)
            return format.replace(at, std::char_traits<char>::length(placeholder), value);
    }
    return format;
}

// The keys of the texts that say what a deletion does. The message's key
// for several items ends in "Multiple"; the others take the count as they are.
struct EffectKeys {
    const char* title;
    const char* message;
    const char* checkbox;
};

EffectKeys keysFor(QNDeletionEffect effect) {
    switch (effect) {
        case QNDeletionEffect::cloudKeeps:
            return {"fileWatcher.delete.titleKept", "fileWatcher.delete.messageKept",
                    "fileWatcher.delete.checkboxKept"};
        // Differs from cloudKeeps in the message alone; title and checkbox are shared.
        case QNDeletionEffect::comesBack:
            return {"fileWatcher.delete.titleKept", "fileWatcher.delete.messageComesBack",
                    "fileWatcher.delete.checkboxKept"};
        case QNDeletionEffect::cloudTrash:
            break;
    }
    return {"fileWatcher.delete.title", "fileWatcher.delete.message",
            "fileWatcher.delete.checkbox"};
}

}  // namespace

QNDeletionConfirmation::QNDeletionConfirmation(std::shared_ptr<QNDeletionAlertView> view,
                                               Localizer localize)
    : view_(std::move(view)), localize_(std::move(localize)) {}

QNDeletionAlertTexts QNDeletionConfirmation::alertTexts(const std::vector<std::string>& paths,
                                                        QNDeletionEffect effect) const {
    const EffectKeys keys = keysFor(effect);
    // One item is named ("...Single" keys); several are counted.
    const bool single = paths.size() == 1;
    // For the message key "fileWatcher.delete.message", one path looks up
    // "fileWatcher.delete.messageSingle" and fills in the file name, while three paths look up
    // "fileWatcher.delete.messageMultiple" and fill in 3. An empty list takes the counted branch
    // with 0.
    const auto text = [&](const std::string& key, const std::string& severalKey) {
        if (single)
            return fill(localize_(key + "Single"), {"%@"},
                        std::filesystem::path(paths.front()).filename().string());
        return fill(localize_(severalKey), {"%ld", "%d"}, std::to_string(paths.size()));
    };
    return QNDeletionAlertTexts{
        text(keys.title, keys.title),
        text(keys.message, std::string(keys.message) + "Multiple"),
        localize_("fileWatcher.delete.confirm"),
        localize_("fileWatcher.delete.cancel"),
        text(keys.checkbox, keys.checkbox),
    };
}

void QNDeletionConfirmation::confirmDeletion(const std::vector<std::string>& paths,
                                             QNDeletionEffect effect,
                                             std::function<void(bool)> completion) {
    // Taking a new number makes any question still open stale: its later answer is dropped and its
    // completion does not run.
    ask(alertTexts(paths, effect), ++question_, std::move(completion));
}

void QNDeletionConfirmation::withdraw() {
    // Raised before the alerts close, so an answer arriving during the closing is already stale.
    ++question_;
    view_->closeAlerts();
}

void QNDeletionConfirmation::ask(QNDeletionAlertTexts texts, uint64_t question,
                                 std::function<void(bool)> completion) {
    // The callback holds its own copy of the texts for a possible second round and a strong
    // reference that keeps this object alive while the alert is open. It is mutable so that texts
    // and completion can be moved on to the reminder's callback.
    view_->showDeletionAlert(
        texts, [self = shared_from_this(), texts, question,
                completion = std::move(completion)](QNDeletionAlertAnswer answer) mutable {
            if (question != self->question_)
                return;  // withdrawn
            // Tested before the checkbox, so a ticked box without the first button is still a
            // refusal.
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
                [self, question, texts = std::move(texts),
                 completion = std::move(completion)]() mutable {
                    // Checked again because the question may have been withdrawn while the
                    // reminder was open. The repeated alert keeps the same number, since it is
                    // still the same question.
                    if (question == self->question_)
                        self->ask(std::move(texts), question, std::move(completion));
                });
        });
}
