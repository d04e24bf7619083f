#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/Clock.h"
#include "service_client/QNServiceResults.h"

// What the service client keeps of the storage figures between requests, so
// that a burst of uploads and deletions (a sync cycle) costs one usage
// request instead of two per upload:
// - the quota check before an upload may pass on the last fetched figures
//   while they are recent, counting the bytes let in since they were fetched;
//   it never refuses on them (a refusal takes fresh figures);
// - the storage checks asked for while checks are held run once, when the
//   last hold is released.
//
// Thread-safe: one mutex, held only for the bookkeeping itself (never while
// a fetch runs).
class QNStorageFigureCache {
  public:
    // How long fetched figures may let uploads pass.
    static constexpr std::chrono::minutes kReuse{5};

    explicit QNStorageFigureCache(std::shared_ptr<qn::Clock> clock);

    // Figures just fetched replace the kept ones; nothing is let in since.
    void remember(const QNStorageFigures& figures);
    // The kept figures are no longer the user's (a sign-out).
    void forget();

    // Whether `bytes` more fit by recent kept figures and the bytes let in
    // since; when they fit, they count as let in. False without recent
    // figures or when they would not fit: the caller fetches fresh ones.
    bool admit(int64_t bytes);
    // Counts `bytes` as let in after fresh figures passed them.
    void countAdmitted(int64_t bytes);
    // Fresh figures from `fetch`. Callers that arrive while a fetch runs
    // share its outcome (the figures or its failure) instead of each making
    // a request, as the uploads of a cycle that start together would.
    QNStorageFigures fetchShared(const std::function<QNStorageFigures()>& fetch);

    // Holds storage checks until the matching release; holds nest.
    void hold();
    // True when this released the last hold and a check was deferred meanwhile:
    // the caller runs one check now.
    bool release();
    // True when a check asked for now must wait for the release (it is noted);
    // false when it runs now.
    bool deferCheck();

  private:
    const std::shared_ptr<qn::Clock> clock_;
    std::mutex mutex_;
    std::optional<QNStorageFigures> figures_;
    qn::TimePoint takenAt_{};
    int64_t admitted_ = 0;
    int holds_ = 0;
    bool checkDeferred_ = false;
    std::optional<std::shared_future<QNStorageFigures>> fetching_;
};
