#pragma once

#include <type_traits>
#include <utility>

#include "platform/MainQueue.h"
#include "platform/Tasks.h"

namespace qn {

// Runs the blocking `work` on a worker thread of its own and then `then` on
// the main queue, with work's result when it has one. The main queue never
// waits; `work` must not throw (catch and return the failure instead).
template <class Work, class Then>
void offMainThen(Work work, Then then) {
    startTask([work = std::move(work), then = std::move(then)](std::stop_token) mutable {
        if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
            work();
            MainQueue::post(std::move(then));
        } else {
            MainQueue::post(
                [then = std::move(then), result = work()]() mutable { then(std::move(result)); });
        }
    });
}

}  // namespace qn
