#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/Tasks.h"
#include "service_client/QNFileTransferManagerProtocol.h"
#include "service_client/QNTemporaryDownloads.h"
#include "service_client/QNTransferThrottle.h"

struct QNTransferSettings {
    // Longest wait for a connection or for the next byte of a download.
    std::chrono::seconds requestTimeout{120};
    // The same for an upload.
    std::chrono::seconds uploadRequestTimeout{60};
    // There is no limit on a transfer's whole duration: a large file on a slow
    // or throttled line may take hours. Only a stall (no byte for the idle
    // window above) ends a transfer.
    int maxConnectionsPerHost = 4;
};

// Sends files to presigned addresses (PUT) and fetches presigned addresses
// (GET) with libcurl, with none of the back end's headers.
//
// Guarantees:
// - Uploads stream from the file and downloads stream into a new file of the
//   private temporary folder, which reaches its destination whole, so memory
//   use does not grow with the file's size and a failed download leaves no
//   file behind and the destination untouched.
// - Only https addresses are used, and http ones for this machine (loopback);
//   redirects are held to the same rule.
// - At most `maxConnectionsPerHost` transfers run at once per scheme, host and
//   port; the others wait their turn in order. A host's connections are kept
//   and reused by its next transfers.
// - Every byte in either direction is drawn from the throttle as it moves,
//   so a slow allowance never stalls transfers beyond its rate.
// - Each completion is called exactly once, on the manager's serial
//   completion thread, one at a time. Nothing runs on the main queue.
//
// Thread safety: uploadFile and downloadFile may be called from any thread.
// Destruction ends running transfers and fails the waiting ones (cancelled,
// -999), calls every outstanding completion, and then returns; it must not be
// called from a completion.
class QNFileTransferManager final : public QNFileTransferManagerProtocol {
  public:
    // `throttle` may be null (unlimited). Removes the private folders that
    // ended processes left behind in `temporary`'s root.
    QNFileTransferManager(std::shared_ptr<QNTransferThrottle> throttle,
                          QNTemporaryDownloads& temporary, QNTransferSettings settings = {});
    ~QNFileTransferManager() override;
    QNFileTransferManager(const QNFileTransferManager&) = delete;
    QNFileTransferManager& operator=(const QNFileTransferManager&) = delete;

    // The process-wide manager, drawing from the process's bandwidth throttle
    // and using QNTemporaryDownloads::shared(); created on first use, never
    // destroyed.
    static std::shared_ptr<QNFileTransferManager> shared();

    void uploadFile(const std::filesystem::path& from, const std::string& to,
                    UploadCompletion completion) override;
    void downloadFile(const std::string& from, const std::filesystem::path& to,
                      DownloadCompletion completion) override;

  private:
    struct Transfer;
    struct Lane;

    void submit(std::shared_ptr<Transfer> transfer);
    void runLane(Lane& lane);
    void runTransfer(void* curl, Transfer& transfer);
    void complete(Transfer& transfer, std::variant<std::filesystem::path, QNError> outcome);

    std::shared_ptr<QNTransferThrottle> throttle_;
    QNTemporaryDownloads& temporary_;
    const QNTransferSettings settings_;
    std::atomic<uint64_t> nextIdentifier_{1};
    std::stop_source stopping_;

    std::mutex mutex_;  // guards the lanes and the worker count
    std::condition_variable workersEnded_;
    std::map<std::string, std::unique_ptr<Lane>> lanes_;
    int workers_ = 0;

    // The serial thread on which completions are called.
    qn::WorkerExecutor completions_{1};
};
