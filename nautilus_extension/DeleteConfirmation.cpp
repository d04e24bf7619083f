/*
 * Turns the paths of a deletion into dialog texts, then drives the cycle of asking and reminding
 * until the user confirms with the tick or backs out. run() creates the loop object, ask() hands
 * the presenter a callback, and answered() ends, acts or goes round again. Nothing here waits for
 * the user; between two dialogs the loop lives on only in the callback the presenter holds.
 */
#include "nautilus_extension/DeleteConfirmation.h"

#include <filesystem>

namespace quillary_sync {

namespace {

// `pattern` with `value` in place of its first `placeholder`.
std::string filled(std::string pattern, const std::string& placeholder, const std::string& value) {
    // A pattern without the placeholder comes back unchanged, which also covers a key the table
    // lacks and returns as its own text.
    if (const auto at = pattern.find(placeholder); at != std::string::npos)
        pattern.replace(at, placeholder.size(), value);
    return pattern;
}

std::string titleFor(const StringTable& table, const std::vector<std::string>& paths) {
    if (paths.size() == 1) {
        return filled(table.text("finder.delete.title"), "%@",
                      std::filesystem::path(paths.front()).filename().string());
    }
    return filled(table.text("finder.delete.titleMultiple"), "%d", std::to_string(paths.size()));
}

const char* messageKeyFor(CloudCopies cloudCopies) {
    switch (cloudCopies) {
        case CloudCopies::toTrash:
            return "finder.delete.messageCloudTrash";
        case CloudCopies::broughtBack:
            return "finder.delete.messageComesBack";
        case CloudCopies::kept:
            break;
    }
    return "finder.delete.message";
}

}  // namespace

DeleteDialogTexts DeleteDialogTexts::from(const StringTable& table,
                                          const std::vector<std::string>& paths,
                                          CloudCopies cloudCopies) {
    // One item is named as one item ("...Single" keys, its name for "%@").
    const bool single = paths.size() == 1;
    // For the single path "/s/a.txt", "finder.delete.checkbox" is looked up as
    // "finder.delete.checkboxSingle" and "%@" in that text becomes "a.txt"; for two paths the
    // plain key is used and nothing is filled in.
    const auto text = [&](const std::string& key) {
        if (!single)
            return table.text(key);
        return filled(table.text(key + "Single"), "%@",
                      std::filesystem::path(paths.front()).filename().string());
    };
    return {
        .title = titleFor(table, paths),
        .message = text(messageKeyFor(cloudCopies)),
        .confirm = table.text("finder.delete.confirm"),
        .cancel = table.text("finder.delete.cancel"),
        .checkbox = text("finder.delete.checkbox"),
        .reminderTitle = table.text("finder.delete.confirmationRequired.title"),
        .reminderMessage = text("finder.delete.confirmationRequired.message"),
        .reminderOk = table.text("finder.delete.confirmationRequired.ok"),
    };
}

void DeleteConfirmation::run(std::shared_ptr<DeleteConfirmationPresenter> presenter,
                             DeleteDialogTexts texts, std::function<void()> onConfirmed) {
    // ask() calls shared_from_this(), which needs an owning shared_ptr to exist already. This
    // temporary one ends with the statement, so from then on the callback's copy keeps the object
    // alive.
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
            // Leaving the reminder confirms nothing: its callback asks again from the start, with
            // no limit on the rounds.
            presenter_->showReminder(texts_, [self = shared_from_this()] { self->ask(); });
            return;
    }
}

}  // namespace quillary_sync
