/*
 * Turns the transfer manager's callback style into blocking calls for tests, lists the files a
 * transfer may leave behind, and bundles a manager with a temporary home. uploadAndWait and
 * downloadAndWait pass a probe's completion to the manager and then block on the probe's future,
 * so a test gets the outcome as a return value.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "platform/Folders.h"
#include "service_client/QNFileTransferManager.h"
#include "support/TempHome.h"

namespace qn::testing {

// Waits for one transfer's completion and counts how often it is called.
template <class Outcome>
class CompletionProbe {
  public:
    // The completion to hand to the manager; it may outlive the probe.
    auto completion() {
        // Shared ownership of the promise and the counter is what lets a late call arrive after a
        // timeout has destroyed the probe.
        return [promise = promise_, calls = calls_](Outcome outcome) {
            // fetch_add returns the count before the call, so only the first call sees 0 and sets
            // the promise. A second set_value would throw, so repeats are just counted.
            if (calls->fetch_add(1) == 0)
                promise->set_value(std::move(outcome));
        };
    }
    Outcome wait(std::chrono::seconds timeout = std::chrono::seconds(60)) {
        if (future_.wait_for(timeout) != std::future_status::ready)
            throw std::runtime_error("transfer did not complete in time");
        // get() uses up the future, so a probe can deliver its outcome only once.
        return future_.get();
    }
    int calls() const { return calls_->load(); }

  private:
    // Must stay above future_, which is initialised from it.
    std::shared_ptr<std::promise<Outcome>> promise_ = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> future_ = promise_->get_future();
    std::shared_ptr<std::atomic<int>> calls_ = std::make_shared<std::atomic<int>>(0);
};

using UploadOutcome = std::optional<QNError>;
using DownloadOutcome = std::variant<std::filesystem::path, QNError>;

inline UploadOutcome uploadAndWait(QNFileTransferManagerProtocol& manager,
                                   const std::filesystem::path& from, const std::string& to) {
    CompletionProbe<UploadOutcome> probe;
    manager.uploadFile(from, to, probe.completion());
    return probe.wait();
}

inline DownloadOutcome downloadAndWait(QNFileTransferManagerProtocol& manager,
                                       const std::string& from, const std::filesystem::path& to) {
    CompletionProbe<DownloadOutcome> probe;
    manager.downloadFile(from, to, probe.completion());
    return probe.wait();
}

inline const QNError& errorOf(const DownloadOutcome& outcome) {
    if (!std::holds_alternative<QNError>(outcome))
        throw std::runtime_error("the download succeeded");
    return std::get<QNError>(outcome);
}

// Every regular file below `root`, recursively.
inline std::vector<std::filesystem::path> filesBelow(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // With an error code the walk does not throw: a missing root gives an empty list, and a later
    // error ends the loop with what was found so far.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file())
            files.push_back(it->path());
    }
    return files;
}

// Every regular file of a test home except the agent's own logs (which live
// in the data folder).
inline std::vector<std::filesystem::path> filesOf(const TempHome& home) {
    std::vector<std::filesystem::path> files;
    for (const auto& file : filesBelow(home.root())) {
        const auto relative = file.lexically_relative(home.dataHome());
        // A file outside the data folder has a relative path that climbs out: /h/tmp/x against
        // /h/data gives ../tmp/x and is kept, while /h/data/log gives log and is dropped.
        if (relative.empty() || relative.native().starts_with(".."))
            files.push_back(file);
    }
    return files;
}

// A home with a temporary folder, a private download area in it and a manager.
struct TransferFixture {
    explicit TransferFixture(QNTransferSettings settings = {},
                             std::shared_ptr<QNTransferThrottle> throttle = nullptr)
        : temporary([] { return qn::folders::temp(); }),
          manager(
              std::make_unique<QNFileTransferManager>(std::move(throttle), temporary, settings)) {}

    std::filesystem::path tempRoot() const { return home.root() / "tmp"; }

    // Built first and destroyed last, so it outlives the download area and the manager.
    TempHome home;
    QNTemporaryDownloads temporary;
    std::unique_ptr<QNFileTransferManager> manager;
};

}  // namespace qn::testing
