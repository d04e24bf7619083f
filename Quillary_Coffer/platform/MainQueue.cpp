#include "platform/MainQueue.h"

#include <glib.h>
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include <atomic>
#include <thread>

namespace qn {
namespace {

std::atomic<std::thread::id>& mainThreadId() {
    static std::atomic<std::thread::id> id{std::this_thread::get_id()};
    return id;
}
// Touch the id during static initialisation, which runs on the process's first
// thread; GLib's default context is made there too, before any worker can post
// (its wake-up descriptor then belongs to the thread that iterates it).
[[maybe_unused]] const bool kMainThreadRecorded = (mainThreadId(), g_main_context_default(), true);

// GLib hands a posted call to the main thread under locks of its own, which
// ThreadSanitizer cannot see; these say that everything the posting thread
// did before posting happens before the call runs (or is dropped).
#if defined(__SANITIZE_THREAD__)
void handOver(void* call) {
    __tsan_release(call);
}
void takeOver(void* call) {
    __tsan_acquire(call);
}
#else
void handOver(void*) {}
void takeOver(void*) {}
#endif

struct OnceCall {
    std::function<void()> fn;
};
struct RepeatCall {
    std::function<bool()> fn;
};

gboolean runOnce(gpointer data) {
    takeOver(data);
    static_cast<OnceCall*>(data)->fn();
    return G_SOURCE_REMOVE;
}
void deleteOnce(gpointer data) {
    takeOver(data);
    delete static_cast<OnceCall*>(data);
}

gboolean runRepeat(gpointer data) {
    takeOver(data);
    return static_cast<RepeatCall*>(data)->fn() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}
void deleteRepeat(gpointer data) {
    takeOver(data);
    delete static_cast<RepeatCall*>(data);
}

OnceCall* once(std::function<void()> fn) {
    auto* call = new OnceCall{std::move(fn)};
    handOver(call);
    return call;
}

}  // namespace

void MainQueue::post(std::function<void()> fn) {
    // Same priority as timers so that posted work and timers keep their order.
    g_idle_add_full(G_PRIORITY_DEFAULT, runOnce, once(std::move(fn)), deleteOnce);
}

MainQueue::TimerId MainQueue::postAfter(std::chrono::milliseconds delay, std::function<void()> fn) {
    const auto ms = static_cast<guint>(std::max<int64_t>(0, delay.count()));
    return g_timeout_add_full(G_PRIORITY_DEFAULT, ms, runOnce, once(std::move(fn)), deleteOnce);
}

MainQueue::TimerId MainQueue::addRepeatingTimer(std::chrono::milliseconds interval,
                                                std::function<bool()> fn) {
    const auto ms = static_cast<guint>(std::max<int64_t>(1, interval.count()));
    auto* call = new RepeatCall{std::move(fn)};
    handOver(call);
    return g_timeout_add_full(G_PRIORITY_DEFAULT, ms, runRepeat, call, deleteRepeat);
}

void MainQueue::cancelTimer(TimerId id) {
    if (id == 0)
        return;
    GSource* source = g_main_context_find_source_by_id(nullptr, id);
    if (source != nullptr)
        g_source_destroy(source);
}

bool MainQueue::isMainThread() {
    return mainThreadId().load() == std::this_thread::get_id();
}

void MainQueue::markCurrentThreadAsMain() {
    mainThreadId().store(std::this_thread::get_id());
}

bool MainQueue::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        // Non-blocking iteration with a short sleep keeps the deadline exact
        // without a wake-up source of our own.
        if (!g_main_context_iteration(nullptr, FALSE)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

}  // namespace qn
