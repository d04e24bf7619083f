/*
 * Implements two small mutex-guarded states: a busy flag with one remembered request, and a count
 * of open suspensions.
 */
#include "coordination/SyncState.h"

#include <algorithm>

bool SyncState::begin(bool rememberRequest) {
    std::lock_guard lock(mutex_);
    if (isSyncing_) {
        // Once noted, a request stays noted even if a later caller passes false.
        requestNoted_ = requestNoted_ || rememberRequest;
        return false;
    }
    isSyncing_ = true;
    return true;
}

bool SyncState::end() {
    std::lock_guard lock(mutex_);
    isSyncing_ = false;
    const bool noted = requestNoted_;
    requestNoted_ = false;
    return noted;
}

void SyncState::forgetRequest() {
    std::lock_guard lock(mutex_);
    requestNoted_ = false;
}

bool SyncState::isSyncing() const {
    std::lock_guard lock(mutex_);
    return isSyncing_;
}

int64_t WatcherSuspensionCounter::increment() {
    std::lock_guard lock(mutex_);
    return ++count_;
}

int64_t WatcherSuspensionCounter::decrement() {
    std::lock_guard lock(mutex_);
    // The result is taken before clamping: from 1 it gives 0, from 0 it gives -1 while the count
    // stays 0.
    const int64_t result = count_ - 1;
    count_ = std::max<int64_t>(0, result);
    return result;
}

int64_t WatcherSuspensionCounter::current() const {
    std::lock_guard lock(mutex_);
    return count_;
}
