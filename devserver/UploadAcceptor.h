#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "BlobStore.h"
#include "ItemStore.h"
#include "platform/Clock.h"

namespace qn::devserver {

// Turns arrived uploads into a document's current content. An upload is
// hashed (here, on a thread of its own, for large files; or by the caller) and
// becomes current once hashed and its acceptance time has come: the document
// then has the new "md5", "fileSize" and content, and status "UPLOADED".
// Acceptance is applied lazily: every reader calls `acceptDue()` first, so no
// timer is needed and the order of events is deterministic. Thread-safe.
class UploadAcceptor {
  public:
    UploadAcceptor(ItemStore& items, BlobStore& blobs, std::shared_ptr<Clock> clock);
    ~UploadAcceptor();
    UploadAcceptor(const UploadAcceptor&) = delete;
    UploadAcceptor& operator=(const UploadAcceptor&) = delete;

    // Queues the hashes an earlier run left unfinished.
    void resumeUnfinished();

    // Hashes the pending blob of the item in the background.
    void hashLater(const std::string& itemId, const std::string& pendingBlob);
    // Records the hash of the item's pending blob (when it is still pending).
    void recordHash(const std::string& itemId, const std::string& pendingBlob,
                    const std::string& md5);

    // Makes every upload whose time has come the current content.
    void acceptDue();

  private:
    void run(std::stop_token stop);

    ItemStore& items_;
    BlobStore& blobs_;
    std::shared_ptr<Clock> clock_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<std::pair<std::string, std::string>> queue_;
    std::jthread worker_;
};

}  // namespace qn::devserver
