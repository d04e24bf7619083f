/*
 * Gathers the status card's numbers on a worker and turns them into display text. A refresh reads
 * local records and log files first, then asks the back end for storage and finally walks the
 * cloud projects. Results travel as small change functions posted to the main queue, where they
 * are applied only while the refresh is alive. The worker and the window share one
 * reference-counted state, so either may let go first.
 */
#include "shell_ui/settings/QNSettingsStatistics.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "core/logging/QNLogger.h"
#include "platform/MainQueue.h"
#include "platform/QNError.h"
#include "platform/Tasks.h"
#include "service_client/QNAPIServiceProtocol.h"
#include "shell_ui/settings/QNSettingsPorts.h"

namespace {

// Limits the root listing as well as each project's: items past the first 100 of a listing are not
// counted.
constexpr int64_t kPageSize = 100;

std::string describe(const std::exception& error) {
    if (const auto* qn = dynamic_cast<const QNError*>(&error))
        return qn->description();
    return error.what();
}

// Only the last component matters: "/a/b.d/notes" has no extension, nor has "archive." with
// nothing after its dot, while ".profile" counts as having one because a leading dot is treated
// like any other.
bool hasExtension(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    return dot != std::string::npos && dot + 1 < name.size();
}

// The error_code overload reports failure as false instead of throwing, so a path that is missing
// or cannot be examined is later counted as a file.
bool isExistingDirectory(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

}  // namespace

std::string qnDecimalSize(int64_t bytes) {
    if (bytes < 1000) {
        const int64_t count = std::max<int64_t>(0, bytes);
        return std::to_string(count) + (count == 1 ? " byte" : " bytes");
    }
    static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    // Tenths of the unit, rounded half up in whole numbers: no floating point
    // error can move a figure across a rounding boundary.
    int64_t divisor = 100;  // bytes per tenth of a kB
    for (size_t unit = 0;; ++unit) {
        // For 999,999,999 the kB pass gives 10,000,000 tenths and the MB pass 9,999 rounded up to
        // 10,000, both too many; the GB pass gives 9 rounded up to 10, printed as "1.0 GB". The
        // limit is tested after rounding, so "1000.0 MB" cannot appear.
        const int64_t tenths = bytes / divisor + (bytes % divisor >= divisor / 2 ? 1 : 0);
        if (tenths < 10'000 || unit + 1 == std::size(kUnits)) {
            char buffer[48];
            std::snprintf(buffer, sizeof buffer, "%lld.%lld %s",
                          static_cast<long long>(tenths / 10), static_cast<long long>(tenths % 10),
                          kUnits[unit]);
            return buffer;
        }
        // Cannot overflow: the loop returns at EB at the latest, where the divisor is 10^17, and
        // the largest int64_t gives about 92 tenths there.
        divisor *= 1000;
    }
}

std::string storageText(int64_t storageUsed, int64_t storageLimit) {
    return qnDecimalSize(storageUsed) + " of " + qnDecimalSize(storageLimit);
}

std::vector<QNSettingsText> statisticsLines(const QNSettingsStatistics& values) {
    const auto number = [](int64_t value) { return std::to_string(value); };
    // The known text is built before the state is examined, so it may hold old or default numbers;
    // they are returned only when the state is known.
    const auto figure = [](QNFigureState state, const char* fetching, const char* unknown,
                           QNSettingsText known) -> QNSettingsText {
        switch (state) {
            case QNFigureState::fetching:
                return {fetching};
            case QNFigureState::unknown:
                return {unknown};
            case QNFigureState::known:
                break;
        }
        return known;
    };
    return {
        {"settings.status.local",
         {number(values.localFileCount), number(values.localDirectoryCount)}},
        figure(values.cloudState, "settings.status.cloudFetching", "settings.status.cloudUnknown",
               {"settings.status.cloud",
                {number(values.cloudFileCount), number(values.cloudProjectCount)}}),
        {"settings.status.events", {number(values.eventCount)}},
        figure(values.storageState, "settings.status.storageFetching",
               "settings.status.storageUnknown",
               {"settings.status.storage", {storageText(values.storageUsed, values.storageLimit)}}),
    };
}

QNLocalCounts countLocalItems(const std::vector<QNFileRecord>& records,
                              const std::function<bool(const std::string& path)>& isDirectory) {
    QNLocalCounts counts;
    for (const auto& record : records) {
        // The name is tested first, which spares a file system lookup for paths with an extension.
        // A folder called "photos.old" is therefore counted as a file.
        if (!hasExtension(record.path) && isDirectory(record.path)) {
            ++counts.directories;
        } else {
            ++counts.files;
        }
    }
    return counts;
}

bool isProjectDocument(const CofferDocument& document) {
    std::string type = document.objectType;
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return type == "project";
}

void countCloudContents(QNAPIServiceProtocol& api, const std::vector<CofferDocument>& documents,
                        QNCloudCounts& counts, std::stop_token stop) {
    for (const auto& document : documents) {
        if (!isProjectDocument(document)) {
            ++counts.files;
            continue;
        }
        ++counts.projects;
        std::vector<CofferDocument> contents;
        try {
            contents = api.fetchProjectContents(document.id, 0, kPageSize, stop).documents;
        } catch (const QNCancellationError&) {
            // Passed on ahead of the general handler, so that a cancellation ends the whole walk
            // instead of being logged as one failed project.
            throw;
        } catch (const std::exception& error) {
            QNLogger::error("Failed to fetch contents for project " + document.id + ": " +
                            describe(error));
            continue;
        }
        // The same `counts` goes down the recursion, so nested items add to the one total and
        // nothing has to be merged on return.
        countCloudContents(api, contents, counts, stop);
    }
}

// The state shared by the window (main queue) and the worker: the worker only
// copies the pointer and posts to the main queue, where `alive` is read.
struct QNSettingsStatisticsRefresh::Shared {
    // Filled in before the task starts and only read by the worker afterwards, so it needs no
    // lock.
    QNSettingsStatisticsSources sources;
    Deliver deliver;    // main queue only
    bool alive = true;  // main queue only
    // Never cleared once set, so it also records that the gathering was started.
    std::optional<qn::TaskHandle> task;

    static void post(const std::shared_ptr<Shared>& shared, Change change) {
        qn::MainQueue::post([shared, change = std::move(change)] {
            // Checked when the change runs, not when it is posted: a result already queued at the
            // time of cancel() is still dropped. It also guards the call, since cancel() empties
            // `deliver`.
            if (shared->alive)
                shared->deliver(change);
        });
    }

    static void gatherLocal(const std::shared_ptr<Shared>& shared) {
        const auto& sources = shared->sources;
        std::vector<QNFileRecord> records;
        try {
            if (sources.allFiles)
                records = sources.allFiles();
        } catch (const std::exception& error) {
            // The records stay empty after a failure, so the local counts become 0 and the log
            // files are still counted.
            QNLogger::error("Failed to read the file records: " + describe(error));
        }
        const auto local = countLocalItems(
            records, sources.isDirectory ? sources.isDirectory : isExistingDirectory);
        std::optional<std::vector<std::filesystem::path>> logFiles;
        if (sources.logs)
            logFiles = sources.logs->allLogFiles();
        const int64_t events = logFiles ? static_cast<int64_t>(logFiles->size()) : 0;
        // The three figures go out as one change, so the window never shows new file counts beside
        // an old log count.
        post(shared, [local, events](QNSettingsStatistics& values) {
            values.localFileCount = local.files;
            values.localDirectoryCount = local.directories;
            values.eventCount = events;
        });
    }

    static void fetchStorage(const std::shared_ptr<Shared>& shared, std::stop_token stop) {
        try {
            const auto figures = shared->sources.api->fetchStorageUsage(stop);
            post(shared, [figures](QNSettingsStatistics& values) {
                values.storageUsed = figures.used;
                values.storageLimit = figures.limit;
                values.storageState = QNFigureState::known;
            });
        } catch (const QNCancellationError&) {
            throw;
        } catch (const std::exception& error) {
            QNLogger::error("Failed to fetch storage usage: " + describe(error));
            post(shared, [](QNSettingsStatistics& values) {
                // Only the state changes; the earlier amounts stay in place but are not displayed
                // while it is unknown.
                values.storageState = QNFigureState::unknown;
            });
        }
    }

    static void fetchCloud(const std::shared_ptr<Shared>& shared, std::stop_token stop) {
        auto& api = *shared->sources.api;
        // Kept on the worker until the walk is done, so partial totals are never shown. Only a
        // failed root listing makes the figure unknown, because project failures are handled
        // inside countCloudContents().
        QNCloudCounts counts;
        try {
            const auto root = api.fetchCofferDocuments("private", 0, kPageSize, stop);
            countCloudContents(api, root.documents, counts, stop);
        } catch (const QNCancellationError&) {
            throw;
        } catch (const std::exception& error) {
            QNLogger::error("Failed to fetch cloud stats: " + describe(error));
            post(shared,
                 [](QNSettingsStatistics& values) { values.cloudState = QNFigureState::unknown; });
            return;
        }
        post(shared, [counts](QNSettingsStatistics& values) {
            values.cloudFileCount = counts.files;
            values.cloudProjectCount = counts.projects;
            values.cloudState = QNFigureState::known;
        });
    }

    static void gather(const std::shared_ptr<Shared>& shared, bool isAuthenticated,
                       std::stop_token stop) {
        gatherLocal(shared);
        // This check lets the two fetches below dereference `api` without testing it. When signed
        // out, the back end's figures keep the state they had.
        if (!isAuthenticated || !shared->sources.api || stop.stop_requested())
            return;
        try {
            // An ordinary failure is dealt with inside fetchStorage(), so the cloud counts are
            // still fetched after it; only a cancellation skips them.
            fetchStorage(shared, stop);
            if (!stop.stop_requested())
                fetchCloud(shared, stop);
        } catch (const QNCancellationError&) {
            // The window closed: nothing is shown any more.
        }
    }
};

QNSettingsStatisticsRefresh::QNSettingsStatisticsRefresh(QNSettingsStatisticsSources sources,
                                                         Deliver deliver)
    : shared_(std::make_shared<Shared>()) {
    shared_->sources = std::move(sources);
    shared_->deliver = std::move(deliver);
}

QNSettingsStatisticsRefresh::~QNSettingsStatisticsRefresh() {
    cancel();
}

void QNSettingsStatisticsRefresh::start(bool isAuthenticated) {
    // A refresh is good for one run: a second start does nothing, nor does a start after cancel().
    // Gathering again takes a new object.
    if (shared_->task || !shared_->alive)
        return;
    // The task captures the shared state rather than `this`, so the refresh can be destroyed while
    // a request is still running.
    shared_->task = qn::startTask([shared = shared_, isAuthenticated](std::stop_token stop) {
        Shared::gather(shared, isAuthenticated, stop);
    });
}

void QNSettingsStatisticsRefresh::cancel() {
    // Must be cleared along with `deliver`, or a change still queued would call an empty function.
    // Repeating cancel() is harmless, as happens when the destructor follows an explicit call.
    shared_->alive = false;
    // Released here, on the main queue: the worker may hold the state last.
    shared_->deliver = nullptr;
    if (shared_->task)
        shared_->task->cancel();
}
