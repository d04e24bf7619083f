#pragma once

#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/MainQueue.h"

namespace qn {

// Runs `fn` on the main queue and waits for its result: at once on the main
// thread, otherwise by a post that the calling worker waits for. Only
// workers wait this way; the main queue never waits for a worker, so the
// round trip ends as soon as the main loop turns. An exception from `fn`
// reaches the caller.
template <class F>
auto runOnMainAndWait(F&& fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (MainQueue::isMainThread())
        return std::forward<F>(fn)();
    auto promise = std::make_shared<std::promise<R>>();
    auto result = promise->get_future();
    MainQueue::post([promise, fn = std::forward<F>(fn)]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                fn();
                promise->set_value();
            } else {
                promise->set_value(fn());
            }
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    return result.get();
}

}  // namespace qn
