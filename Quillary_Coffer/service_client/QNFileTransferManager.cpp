/*
 * Queues presigned transfers by scheme, host and port, and runs each queue with a few workers that
 * exist only while there is work. A public call builds a Transfer and submit() either refuses it
 * or adds it to a Lane, starting a worker if the lane has room. runLane() takes transfers from the
 * lane, runTransfer() performs them, and complete() passes the result to the serial completion
 * thread. One mutex guards the lanes and both worker counts; transfers and completions run outside
 * it.
 */
#include "service_client/QNFileTransferManager.h"

#include <curl/curl.h>

#include <utility>

#include "core/logging/QNLogger.h"
#include "service_client/CurlSupport.h"
#include "service_client/QNCurlTransfer.h"
#include "service_client/QNPresignedURL.h"
#include "service_client/QNTransferErrors.h"

namespace fs = std::filesystem;
namespace errors = qn::transfer_errors;

struct QNFileTransferManager::Transfer {
    uint64_t identifier = 0;
    bool upload = false;
    std::string url;
    fs::path file;  // the source of an upload, the destination of a download
    UploadCompletion uploadCompletion;
    DownloadCompletion downloadCompletion;
};

// The transfers of one scheme, host and port: those waiting for a
// connection, and the easy handles (each keeping its connection) not in use.
struct QNFileTransferManager::Lane {
    // Taken from the front and added at the back, so transfers start in the order they were
    // submitted.
    std::deque<std::shared_ptr<Transfer>> waiting;
    std::vector<CURL*> idleHandles;
    // Workers started for this lane and not yet ended; raised before the worker's task starts, so
    // that simultaneous submits cannot exceed the limit.
    int running = 0;

    Lane() = default;
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;
    // Cleans up idle handles only: a handle in use belongs to its worker, which puts it back here
    // before ending.
    ~Lane() {
        for (CURL* curl : idleHandles)
            curl_easy_cleanup(curl);
    }
};

QNFileTransferManager::QNFileTransferManager(std::shared_ptr<QNTransferThrottle> throttle,
                                             QNTemporaryDownloads& temporary,
                                             QNTransferSettings settings)
    : throttle_(std::move(throttle)), temporary_(temporary), settings_(settings) {
    qn::curl_support::initialiseOnce();
    temporary_.removeLeftovers();
    QNLogger::info("QNFileTransferManager initialized with default URLSession");
}

QNFileTransferManager::~QNFileTransferManager() {
    // The stop is requested before the mutex is taken. submit() checks it under the same mutex, so
    // a transfer is either already queued and collected below, or sees the stop and is cancelled.
    stopping_.request_stop();
    std::vector<std::shared_ptr<Transfer>> dropped;
    {
        std::lock_guard lock(mutex_);
        for (auto& [key, lane] : lanes_) {
            dropped.insert(dropped.end(), lane->waiting.begin(), lane->waiting.end());
            lane->waiting.clear();
        }
    }
    for (const auto& transfer : dropped)
        complete(*transfer, errors::cancelled());
    {
        std::unique_lock lock(mutex_);
        // Running transfers notice the stop through the token in their hooks, and their workers
        // then find the lanes empty and end. The workers must be gone before the last task is
        // queued below, since they still hand over completions.
        workersEnded_.wait(lock, [&] { return workers_ == 0; });
    }
    // Every completion handed to the completion thread runs before it ends.
    completions_.submit([](std::stop_token) {}).wait();
}

void QNFileTransferManager::uploadFile(const fs::path& from, const std::string& to,
                                       UploadCompletion completion) {
    auto transfer = std::make_shared<Transfer>();
    transfer->identifier = nextIdentifier_++;
    transfer->upload = true;
    transfer->url = to;
    transfer->file = from;
    transfer->uploadCompletion = std::move(completion);
    // Passes a copy of the pointer, because the log line below still needs the identifier after
    // submit() has given the transfer away.
    submit(transfer);
    QNLogger::info([&] {
        return "Upload task " + std::to_string(transfer->identifier) +
               " created and resumed for: " + from.filename().string();
    });
}

void QNFileTransferManager::downloadFile(const std::string& from, const fs::path& to,
                                         DownloadCompletion completion) {
    QNLogger::debug([&] { return "Download task: " + to.filename().string(); });
    auto transfer = std::make_shared<Transfer>();
    transfer->identifier = nextIdentifier_++;
    transfer->url = from;
    transfer->file = to;
    transfer->downloadCompletion = std::move(completion);
    submit(std::move(transfer));
}

void QNFileTransferManager::submit(std::shared_ptr<Transfer> transfer) {
    // Checked before any queueing, so a refused address never creates a lane, and `address` can be
    // dereferenced for the lane's key further down.
    const auto address = qn::presigned_url::parse(transfer->url);
    if (auto reason = qn::presigned_url::refusalReason(address)) {
        QNLogger::error("Refused presigned address: " + *reason);
        complete(*transfer, errors::refusedAddress(*reason));
        return;
    }
    Lane* startWorkerFor = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!stopping_.stop_requested()) {
            auto& lane = lanes_[qn::presigned_url::hostKey(*address)];
            if (!lane)
                lane = std::make_unique<Lane>();
            lane->waiting.push_back(transfer);
            // With a limit of 4, the first four simultaneous transfers to a host each start a
            // worker; a fifth only waits in the queue until one of them is free.
            if (lane->running < settings_.maxConnectionsPerHost) {
                ++lane->running;
                // Counted under the lock, before the task exists, so the destructor also waits for
                // a worker that has not begun to run.
                ++workers_;
                startWorkerFor = lane.get();
            }
            // A null pointer after this block means the transfer was queued; one that is still set
            // was turned away by the stop and is cancelled below.
            transfer.reset();
        }
    }
    if (transfer) {
        complete(*transfer, errors::cancelled());
        return;
    }
    if (startWorkerFor)
        qn::startTask([this, startWorkerFor](std::stop_token) { runLane(*startWorkerFor); });
}

// One of at most `maxConnectionsPerHost` workers of a lane: runs the lane's
// waiting transfers one after another on one easy handle, then ends.
void QNFileTransferManager::runLane(Lane& lane) {
    CURL* curl = nullptr;
    while (true) {
        std::shared_ptr<Transfer> transfer;
        {
            std::lock_guard lock(mutex_);
            // The empty check and the lowering of the counts share one lock with submit(). A
            // transfer added just before is seen here; one added just after finds the lower count
            // and starts a new worker.
            if (lane.waiting.empty()) {
                if (curl)
                    lane.idleHandles.push_back(curl);
                --lane.running;
                --workers_;
                // Nothing of the manager may be touched after this.
                workersEnded_.notify_all();
                return;
            }
            transfer = std::move(lane.waiting.front());
            lane.waiting.pop_front();
            // Takes the handle returned last, and only when the worker has none yet; the worker
            // then keeps it for all its further transfers.
            if (!curl && !lane.idleHandles.empty()) {
                curl = lane.idleHandles.back();
                lane.idleHandles.pop_back();
            }
        }
        if (!curl)
            curl = curl_easy_init();
        if (!curl) {
            // Only this transfer fails. The next round tries again, first with a handle that
            // another worker may have returned.
            complete(*transfer, errors::fromCurl(CURLE_FAILED_INIT, "curl_easy_init failed"));
            continue;
        }
        runTransfer(curl, *transfer);
    }
}

void QNFileTransferManager::runTransfer(void* handle, Transfer& transfer) {
    CURL* curl = static_cast<CURL*>(handle);
    // A null throttle is passed on as it is and means no limit.
    const qn::curl_transfer::Hooks hooks{throttle_.get(), stopping_.get_token()};
    if (transfer.upload) {
        const qn::curl_transfer::Limits limits{settings_.uploadRequestTimeout};
        auto failure = qn::curl_transfer::upload(curl, transfer.file, transfer.url, limits, hooks);
        if (failure) {
            complete(transfer, std::move(*failure));
        } else {
            // The path only marks success here: complete() turns any outcome without an error into
            // an empty optional for an upload.
            complete(transfer, transfer.file);
        }
        return;
    }
    const qn::curl_transfer::Limits limits{settings_.requestTimeout};
    complete(transfer, qn::curl_transfer::download(curl, transfer.url, transfer.file, temporary_,
                                                   limits, hooks));
}

void QNFileTransferManager::complete(Transfer& transfer, std::variant<fs::path, QNError> outcome) {
    std::function<void()> call;
    // Both callbacks are moved out of the transfer, so a second call for the same transfer would
    // find none and only log.
    auto completion = std::exchange(transfer.uploadCompletion, nullptr);
    auto download = std::exchange(transfer.downloadCompletion, nullptr);
    if (transfer.upload && completion) {
        std::optional<QNError> error;
        if (auto* failure = std::get_if<QNError>(&outcome))
            error = std::move(*failure);
        call = [completion = std::move(completion), error = std::move(error)] {
            completion(error);
        };
    } else if (!transfer.upload && download) {
        call = [download = std::move(download), outcome = std::move(outcome)] {
            download(outcome);
        };
    } else {
        QNLogger::error([&] {
            return "No completion handler found for task " + std::to_string(transfer.identifier);
        });
        return;
    }
    // Queued rather than called here, so neither a worker nor the thread that submitted a refused
    // address runs the caller's code.
    completions_.submit([call = std::move(call)](std::stop_token) {
        try {
            call();
        } catch (const std::exception& error) {
            QNLogger::error(std::string("A transfer completion failed: ") + error.what());
        }
    });
}
