/*
 * Stands in for three operation interfaces and turns each call into one text in a shared list.
 * Every operation goes through record_; downloads and uploads go through transfer, which also
 * counts them and holds them at the gate. To observe concurrency, a test closes the gate, starts
 * the transfers, calls waitForInFlight and then opens the gate.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "coordination/QNSyncOperations.h"

namespace qn::testing {

// Per-item operations that only record what they were asked, in call order,
// as "kind:subject" texts ("download:/A/b.txt", "upload:/sync/c",
// "delete:/sync/d", "localMove:/sync/e->/sync/f", "remoteMove:/sync/g",
// "remoteTrash:/sync/h", "remoteRename:/sync/i", "conflicts",
// "folderRename:/a->/b", "fileRename:...", "folderMove:..."). Transfers can
// be held at a gate to observe how many run at once; `onCall` runs inside
// every call (before the gate). Thread-safe.
class RecordingSyncOperations final : public QNTransferOperations,
                                      public QNStructureOperations,
                                      public QNRenamePass {
  public:
    std::function<void(const std::string&)> onCall;

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Calls of one kind, in order, without the "kind:" prefix.
    std::vector<std::string> callsOf(const std::string& kind) const {
        std::vector<std::string> out;
        for (const auto& call : calls()) {
            // The colon is part of the match and is cut off with the kind: "download" turns
            // "download:/A/b.txt" into "/A/b.txt".
            if (call.starts_with(kind + ":"))
                out.push_back(call.substr(kind.size() + 1));
            else if (call == kind)
                out.push_back({});
        }
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
        // inFlight_ is left alone, since transfers still waiting will count themselves out later.
        maxInFlight_ = 0;
    }

    // While closed, transfers wait inside their call (or until their stop).
    void closeGate() {
        std::lock_guard lock(mutex_);
        gateOpen_ = false;
    }
    void openGate() {
        std::lock_guard lock(mutex_);
        gateOpen_ = true;
        changed_.notify_all();
    }
    // Waits until `n` transfers are in flight at once.
    bool waitForInFlight(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        // Looks at the present count, not the maximum, so with the gate open short transfers can
        // pass unnoticed. Returns false on timeout.
        return changed_.wait_for(lock, timeout, [&] { return inFlight_ >= n; });
    }
    int inFlight() const {
        std::lock_guard lock(mutex_);
        return inFlight_;
    }
    int maxInFlight() const {
        std::lock_guard lock(mutex_);
        return maxInFlight_;
    }

    void createDeleteTask(const QNFileRecord& record) override { record_("delete:" + record.path); }
    void createDownloadTask(const CofferDocument& document, std::stop_token stop) override {
        // A document without a full path is recorded by its id: id "42" gives "download:#42".
        transfer("download:" + document.fullPath.value_or("#" + document.id), stop);
    }
    void createUploadTask(const QNFileRecord& record, int, std::stop_token stop) override {
        transfer("upload:" + record.path, stop);
    }
    void performLocalMove(const QNFileRecord& record, const CofferDocument&,
                          const std::string& newPath) override {
        record_("localMove:" + record.path + "->" + newPath);
    }
    void performRemoteMove(const QNFileRecord& record, const std::optional<std::string>&) override {
        record_("remoteMove:" + record.path);
    }
    void performRemoteTrash(const QNFileRecord& record, bool) override {
        record_("remoteTrash:" + record.path);
    }
    void performRemoteRename(const QNFileRecord& record, const CofferDocument&) override {
        record_("remoteRename:" + record.path);
    }
    void presentQueuedConflicts() override { record_("conflicts"); }
    void performLocalFolderRename(const std::string& from, const std::string& to) override {
        record_("folderRename:" + from + "->" + to);
    }
    void performLocalRename(const std::string& from, const std::string& to) override {
        record_("fileRename:" + from + "->" + to);
    }
    void performLocalFolderMove(const std::string& from, const std::string& to) override {
        record_("folderMove:" + from + "->" + to);
    }

  private:
    void record_(const std::string& call) {
        // Called without the lock, so the callback may use this object's methods; the current call
        // is not in the list yet. Set onCall before other threads start, as it is read unlocked.
        if (onCall)
            onCall(call);
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }
    void transfer(const std::string& call, const std::stop_token& stop) {
        record_(call);
        std::unique_lock lock(mutex_);
        ++inFlight_;
        // Three transfers held together raise the maximum to 3, and it stays 3 after they leave.
        maxInFlight_ = std::max(maxInFlight_, inFlight_);
        changed_.notify_all();
        // Releases the lock while waiting and returns when the gate opens or a stop is requested;
        // either way the transfer just ends.
        changed_.wait(lock, stop, [&] { return gateOpen_; });
        --inFlight_;
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    // The _any variant is needed because only it can wait with a stop token.
    std::condition_variable_any changed_;
    std::vector<std::string> calls_;
    bool gateOpen_ = true;
    int inFlight_ = 0;
    int maxInFlight_ = 0;
};

}  // namespace qn::testing
