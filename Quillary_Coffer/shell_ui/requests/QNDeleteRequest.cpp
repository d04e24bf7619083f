/*
 * Turns a list of paths into trashed items. handle() first reduces the paths to items inside the
 * sync folder, then records those and their contents as authorised, and finally trashes them from
 * the deepest up. Two names of an item travel together: file operations use the real location,
 * while log lines and authorisation entries use the name under the configured folder. Marking has
 * to come before removal, because the contents of a folder can be listed only while it is still in
 * place.
 */
#include "shell_ui/requests/QNDeleteRequest.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "core/config/QNKeyValueStore.h"
#include "core/logging/QNLogger.h"
#include "platform/Unicode.h"
#include "shell_ui/requests/QNItemTrash.h"

namespace fs = std::filesystem;
using qn::PlistValue;

namespace {

// Resolves every link and dot component. With a null buffer realpath allocates the result, which
// is freed here once copied; a path that does not exist gives none.
std::optional<fs::path> realPath(const fs::path& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return std::nullopt;
    fs::path out(resolved);
    std::free(resolved);
    return out;
}

// `inner` is `outer` or lies below it, compared component by component.
bool isAtOrBelow(const fs::path& inner, const fs::path& outer) {
    // Whole components are compared because a text prefix would let too much through:
    // "/home/sync2/a" starts with "/home/sync" as text, but its component "sync2" differs from
    // "sync", so it is not below it.
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (i == inner.end() || *i != *o)
            return false;
    }
    return true;
}

enum class Kind { missing, folder, other };

Kind kindOf(const fs::path& path) {
    struct stat st {};
    // lstat describes a link itself, so a link to a folder is Kind::other and authorize() does not
    // list what lies behind it.
    if (::lstat(path.c_str(), &st) != 0)
        return Kind::missing;
    return S_ISDIR(st.st_mode) ? Kind::folder : Kind::other;
}

// Counts separators, so "/s/a/b" gives 4 and "/s/a" gives 3. The number serves for comparing paths
// written in the same form, not as a count of components.
size_t depth(const fs::path& path) {
    const std::string text = path.string();
    return static_cast<size_t>(std::count(text.begin(), text.end(), '/')) + 1;
}

}  // namespace

// Suppose the configured folder "/home/u/Sync" is a link to "/data/sync". For
// "/home/u/Sync/a/b.txt" the parent resolves to "/data/sync/a", so actual is "/data/sync/a/b.txt"
// and inFolder is "/home/u/Sync/a/b.txt". For "/home/u/Sync" itself the parent is "/home/u", which
// is not below "/data/sync", so the result is none.
std::optional<QNContainedItem> qnContainedItem(const std::string& path,
                                               const fs::path& configuredFolder,
                                               const fs::path& realFolder) {
    fs::path given(path);
    if (!given.is_absolute())
        return std::nullopt;
    // For "/" the loop stops because nothing relative is left, and the empty file name is then
    // refused.
    while (!given.has_filename() && given.has_relative_path())
        given = given.parent_path();  // "/a/b/" names "/a/b"
    const fs::path name = given.filename();
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    const auto parent = realPath(given.parent_path());
    if (!parent || !isAtOrBelow(*parent, realFolder))
        return std::nullopt;
    const fs::path actual = *parent / name;
    return QNContainedItem{actual, configuredFolder / actual.lexically_relative(realFolder)};
}

QNDeleteRequestHandler::QNDeleteRequestHandler(std::function<fs::path()> syncFolder,
                                               std::shared_ptr<QNKeyValueStore> sharedConfig,
                                               std::shared_ptr<QNItemTrash> trash,
                                               std::shared_ptr<qn::Clock> clock)
    : syncFolder_(std::move(syncFolder)),
      sharedConfig_(std::move(sharedConfig)),
      trash_(std::move(trash)),
      clock_(std::move(clock)) {}

std::vector<QNContainedItem> QNDeleteRequestHandler::keepContained(
    const std::vector<std::string>& paths) const {
    std::vector<QNContainedItem> kept;
    const fs::path configured = syncFolder_();
    // The folder is asked for and resolved again for each request. If it cannot be resolved
    // nothing is kept, and handle() then reports no delete paths.
    const auto real = realPath(configured);
    if (!real)
        return kept;
    for (const auto& path : paths) {
        if (auto item = qnContainedItem(path, configured, *real))
            kept.push_back(std::move(*item));
        else
            QNLogger::warning("Delete request: not inside the sync folder, left alone: " + path);
    }
    return kept;
}

void QNDeleteRequestHandler::authorize(const std::vector<QNContainedItem>& items) const {
    std::vector<std::string> list;
    for (const auto& item : items) {
        // Entries are keyed by the NFC form, so one name spelled with composed or decomposed
        // characters gives the same key.
        list.push_back(qn::toNFC(item.inFolder.string()));
        if (kindOf(item.actual) != Kind::folder)
            continue;
        std::error_code error;
        // Links inside the folder are listed as themselves, never entered.
        for (fs::recursive_directory_iterator it(item.actual, error), end; !error && it != end;
             it.increment(error)) {
            const fs::path relative = it->path().lexically_relative(item.actual);
            list.push_back(qn::toNFC((item.inFolder / relative).string()));
        }
    }
    // Read before the list is moved into the update below, which leaves it unusable for the log
    // line.
    const size_t count = list.size();
    sharedConfig_->update("AuthorizedDeletes", [list = std::move(list),
                                                clock = clock_](std::optional<PlistValue> value) {
        PlistValue::Dictionary entries;
        // Existing entries are carried over, and a path marked before gets a new time. A missing
        // value, or one that is not a dictionary, is replaced by a new dictionary.
        if (value && value->isDictionary())
            entries = *value->asDictionary();
        for (const auto& path : list)
            entries.insert_or_assign(path, PlistValue(clock->now()));
        // Built in place: GCC misreads a converted temporary here.
        std::optional<PlistValue> result;
        result.emplace(std::move(entries));
        return result;
    });
    QNLogger::info("Marked " + std::to_string(count) + " path(s) as authorized deletes");
}

bool QNDeleteRequestHandler::remove(const QNContainedItem& item) const {
    const std::string name = item.inFolder.filename().string();
    const Kind kind = kindOf(item.actual);
    // An item already gone counts as removed. That covers a path named twice in one request: once
    // the first has been trashed, the second finds nothing and still adds to the deleted count.
    if (kind == Kind::missing) {
        QNLogger::info("Skipping (already deleted): " + name);
        return true;
    }
    const std::string kindText = kind == Kind::folder ? "folder" : "file";
    QNLogger::info("Deleting " + kindText + ": " + name);
    // The optional carries the reason for a failure, so a value here means the item stayed.
    if (auto failure = trash_->trash(item.actual)) {
        QNLogger::error("Failed to delete " + name + ": " + *failure);
        return false;
    }
    QNLogger::info("Successfully deleted " + kindText + ": " + name);
    return true;
}

std::optional<QNDeleteOutcome> QNDeleteRequestHandler::handle(
    const std::vector<std::string>& paths) {
    QNLogger::info("Received a request from the file manager to delete files.");
    auto items = keepContained(paths);
    if (items.empty()) {
        QNLogger::error("No delete paths found in notification.");
        return std::nullopt;
    }
    QNLogger::info("Main app received " + std::to_string(items.size()) + " item(s) to delete:");
    for (size_t i = 0; i < items.size(); ++i) {
        const Kind kind = kindOf(items[i].actual);
        QNLogger::info("  " + std::to_string(i + 1) + ". [" +
                       (kind == Kind::folder ? "FOLDER" : "FILE") + "] [" +
                       (kind == Kind::missing ? "MISSING" : "exists") + "] " +
                       items[i].inFolder.string());
    }
    authorize(items);
    // Children go before their parents: with "/s/a" and "/s/a/b" requested, depths 3 and 4 put
    // "/s/a/b" first, so it is trashed as its own item rather than inside its parent. Items of
    // equal depth keep the order of the request.
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        return depth(a.inFolder) > depth(b.inFolder);
    });
    QNLogger::info("Sorted paths for deletion (deepest first):");
    for (size_t i = 0; i < items.size(); ++i)
        QNLogger::info("  " + std::to_string(i + 1) + ". " + items[i].inFolder.string());
    // Received counts the items kept, not the paths sent: three paths with one outside the folder
    // give 2. A failed item does not stop the rest, so the outcome may be 1 of 2.
    QNDeleteOutcome outcome{0, static_cast<uint32_t>(items.size())};
    for (const auto& item : items) {
        if (remove(item))
            ++outcome.deleted;
    }
    QNLogger::info("Deletion complete: " + std::to_string(outcome.deleted) + "/" +
                   std::to_string(outcome.received) + " items deleted");
    return outcome;
}
