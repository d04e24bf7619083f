#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "core/model/CofferDocument.h"
#include "core/model/QNFileRecord.h"
#include "shell_ui/settings/QNSettingsStatus.h"

class QNAPIServiceProtocol;
class QNSettingsLogFiles;

// Where a figure from the back end stands: asked for, answered, or not
// answered (then it is unknown: an earlier value would be stale).
enum class QNFigureState { fetching, known, unknown };

// The numbers of the settings window's status card: what the agent tracks
// locally, what the cloud holds, how many log files exist and how much of the
// quota is used. They describe the moment they were last gathered.
struct QNSettingsStatistics {
    int64_t localFileCount = 0;
    int64_t localDirectoryCount = 0;
    int64_t eventCount = 0;
    int64_t storageUsed = 0;
    int64_t storageLimit = 1'000'000'000;
    int64_t cloudFileCount = 0;
    int64_t cloudProjectCount = 0;
    QNFigureState storageState = QNFigureState::fetching;
    QNFigureState cloudState = QNFigureState::fetching;

    bool operator==(const QNSettingsStatistics&) const = default;
};

// A size in decimal units, as the desktop's file manager gives sizes: "0
// bytes", "1 byte", "999 bytes", then kB, MB, GB, TB, PB and EB with one
// decimal, rounded to the nearest ("1.2 GB" for 1,234,000,000, "10.7 GB" for
// 10 GiB); a figure that rounds to 1000 of a unit is given in the next one
// ("1.0 GB" for 999,999,999). Negative sizes show as 0 bytes.
std::string qnDecimalSize(int64_t bytes);

// "<used> of <quota>", both as qnDecimalSize gives them.
std::string storageText(int64_t storageUsed, int64_t storageLimit);

// The lines under the status line while signed in: local counts, cloud
// counts, log files, storage; a figure from the back end says instead that it
// is being fetched or, when it could not be, that it is unknown.
std::vector<QNSettingsText> statisticsLines(const QNSettingsStatistics& values);

struct QNLocalCounts {
    int64_t files = 0;
    int64_t directories = 0;
    bool operator==(const QNLocalCounts&) const = default;
};

// Counts the records: a path whose last component has a non-empty extension
// (the text after its last dot) is a file; any other is a folder when
// `isDirectory` says it is an existing directory, else a file.
QNLocalCounts countLocalItems(const std::vector<QNFileRecord>& records,
                              const std::function<bool(const std::string& path)>& isDirectory);

struct QNCloudCounts {
    int64_t files = 0;
    int64_t projects = 0;
    bool operator==(const QNCloudCounts&) const = default;
};

// An item is a project when its object type, lower-cased, is "project".
bool isProjectDocument(const CofferDocument& document);

// Adds `documents` to `counts`, one at a time and depth first: a project
// counts as one project and then its first page of at most 100 items is
// counted in turn; anything else counts as one file. A project whose listing
// fails stays counted and its contents are skipped (logged at error level).
// Blocks on the service: call on a worker.
void countCloudContents(QNAPIServiceProtocol& api, const std::vector<CofferDocument>& documents,
                        QNCloudCounts& counts, std::stop_token stop);

// Where the numbers come from. Every member is called on a worker.
struct QNSettingsStatisticsSources {
    // Every file record; an empty list when the database fails.
    std::function<std::vector<QNFileRecord>()> allFiles;
    // Whether an existing directory is at the path (absent: the file system).
    std::function<bool(const std::string& path)> isDirectory{};
    std::shared_ptr<QNSettingsLogFiles> logs;
    std::shared_ptr<QNAPIServiceProtocol> api;
};

// One gathering of the numbers for one opening of the window, off the main
// queue: the local counts and the number of log files; then, when signed in,
// the storage figures and then the cloud counts, strictly one request after
// the other. Each result is handed to `deliver` on the main queue as a change
// to apply to the window's numbers, never after cancel().
//
// Failures are logged at error level ("Failed to fetch storage usage: ...",
// "Failed to fetch cloud stats: ...") and make that figure unknown; a failed
// project listing only leaves that project's contents uncounted.
//
// Thread safety: start() and cancel() on the main queue, where `deliver` is
// also released (it may own objects of the main queue).
class QNSettingsStatisticsRefresh {
  public:
    using Change = std::function<void(QNSettingsStatistics&)>;
    using Deliver = std::function<void(const Change&)>;

    QNSettingsStatisticsRefresh(QNSettingsStatisticsSources sources, Deliver deliver);
    // Cancels.
    ~QNSettingsStatisticsRefresh();
    QNSettingsStatisticsRefresh(const QNSettingsStatisticsRefresh&) = delete;
    QNSettingsStatisticsRefresh& operator=(const QNSettingsStatisticsRefresh&) = delete;

    // Starts the gathering once; `isAuthenticated` as it is at the opening.
    void start(bool isAuthenticated);
    // Stops the work between requests and drops every result still to come.
    void cancel();

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};
