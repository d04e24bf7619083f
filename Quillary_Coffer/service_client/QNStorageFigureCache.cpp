/*
 * Keeps the last storage figures and a count of bytes admitted since, merges simultaneous fetches
 * into one, and postpones storage checks while holds are open. fetchShared() does not store what
 * it fetches; remember() does that as a separate step.
 */
#include "service_client/QNStorageFigureCache.h"

#include <limits>

QNStorageFigureCache::QNStorageFigureCache(std::shared_ptr<qn::Clock> clock)
    : clock_(std::move(clock)) {}

void QNStorageFigureCache::remember(const QNStorageFigures& figures) {
    std::lock_guard lock(mutex_);
    figures_ = figures;
    takenAt_ = clock_->now();
    admitted_ = 0;
}

void QNStorageFigureCache::forget() {
    std::lock_guard lock(mutex_);
    figures_.reset();
    admitted_ = 0;
}

bool QNStorageFigureCache::admit(int64_t bytes) {
    std::lock_guard lock(mutex_);
    if (!figures_ || bytes < 0)
        return false;
    // A negative age means the clock was set back, so the figures count as stale.
    const auto age = clock_->now() - takenAt_;
    if (age < qn::TimePoint::duration::zero() || age > kReuse)
        return false;
    // With 900 used, 50 admitted and a limit of 1000, 50 more bytes fit exactly; after that even 1
    // byte is turned down. A sum that overflows also counts as not fitting.
    int64_t total = 0;
    if (__builtin_add_overflow(figures_->used, admitted_, &total) ||
        __builtin_add_overflow(total, bytes, &total) || total > figures_->limit)
        return false;
    admitted_ += bytes;
    return true;
}

void QNStorageFigureCache::countAdmitted(int64_t bytes) {
    std::lock_guard lock(mutex_);
    if (bytes > 0 && __builtin_add_overflow(admitted_, bytes, &admitted_))
        admitted_ = std::numeric_limits<int64_t>::max();
}

// The first caller fetches outside the lock, and a failure reaches every sharer through the
// future. `fetch` must not call fetchShared() itself, as it would wait for its own outcome.
QNStorageFigures QNStorageFigureCache::fetchShared(const std::function<QNStorageFigures()>& fetch) {
    std::promise<QNStorageFigures> outcome;
    std::shared_future<QNStorageFigures> shared;
    bool owner = false;
    {
        std::lock_guard lock(mutex_);
        if (!fetching_) {
            fetching_ = outcome.get_future().share();
            owner = true;
        }
        shared = *fetching_;
    }
    if (owner) {
        try {
            outcome.set_value(fetch());
        } catch (...) {
            outcome.set_exception(std::current_exception());
        }
        std::lock_guard lock(mutex_);
        fetching_.reset();
    }
    return shared.get();
}

void QNStorageFigureCache::hold() {
    std::lock_guard lock(mutex_);
    ++holds_;
}

bool QNStorageFigureCache::release() {
    std::lock_guard lock(mutex_);
    if (holds_ > 0)
        --holds_;
    // After two holds and a deferred check, the first release returns false and the second true.
    if (holds_ > 0 || !checkDeferred_)
        return false;
    checkDeferred_ = false;
    return true;
}

bool QNStorageFigureCache::deferCheck() {
    std::lock_guard lock(mutex_);
    if (holds_ == 0)
        return false;
    checkDeferred_ = true;
    return true;
}
