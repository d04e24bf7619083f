#include "platform/TimerScheduler.h"

#include <glib.h>

#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace qn {
namespace {

// Every timer of the main queue's scheduler on one GLib source that wakes for
// the earliest of them. GLib visits each attached source on every turn of the
// main loop, so a source per timer made each turn cost as much as the timers
// pending (one per transferred file during a large transfer).
//
// Timers due at the same time run in scheduling order. The source may recurse:
// a timer that turns the main loop itself lets the other timers run.
class MainQueueTimers final : public TimerScheduler {
  public:
    MainQueueTimers() {
        static GSourceFuncs funcs = {nullptr, nullptr, &MainQueueTimers::dispatch,
                                     nullptr, nullptr, nullptr};
        source_ = g_source_new(&funcs, sizeof(Source));
        reinterpret_cast<Source*>(source_)->owner = this;
        g_source_set_priority(source_, G_PRIORITY_DEFAULT);
        g_source_set_can_recurse(source_, TRUE);
        g_source_set_ready_time(source_, -1);
        g_source_attach(source_, nullptr);
    }

    TimerId schedule(std::chrono::milliseconds delay, std::function<void()> fn) override {
        const gint64 due = g_get_monotonic_time() + std::max<int64_t>(0, delay.count()) * 1000;
        std::lock_guard lock(mutex_);
        const TimerId id = nextId_++;
        pending_.emplace(Key{due, id}, std::move(fn));
        dueOf_.emplace(id, due);
        if (pending_.begin()->first.id == id)
            g_source_set_ready_time(source_, due);
        return id;
    }

    void cancel(TimerId id) override {
        std::function<void()> dropped;  // destroyed outside the lock
        std::lock_guard lock(mutex_);
        const auto found = dueOf_.find(id);
        if (found == dueOf_.end())
            return;
        const auto timer = pending_.find(Key{found->second, id});
        dropped = std::move(timer->second);
        pending_.erase(timer);
        dueOf_.erase(found);
        // The source may wake for a timer no longer there; it then finds
        // nothing due and waits for the next one.
    }

  private:
    struct Key {
        gint64 due;
        TimerId id;
        bool operator<(const Key& other) const {
            return due != other.due ? due < other.due : id < other.id;
        }
    };
    struct Source {
        GSource base;
        MainQueueTimers* owner;
    };

    static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
        reinterpret_cast<Source*>(source)->owner->runDue();
        return G_SOURCE_CONTINUE;
    }

    // Runs the timers due now, one at a time with the lock released, so a
    // timer may schedule or cancel others.
    void runDue() {
        const gint64 now = g_source_get_time(source_);
        while (true) {
            std::function<void()> fn;
            {
                std::lock_guard lock(mutex_);
                if (pending_.empty() || pending_.begin()->first.due > now) {
                    g_source_set_ready_time(source_,
                                            pending_.empty() ? -1 : pending_.begin()->first.due);
                    return;
                }
                const auto first = pending_.begin();
                fn = std::move(first->second);
                dueOf_.erase(first->first.id);
                pending_.erase(first);
            }
            fn();
        }
    }

    GSource* source_ = nullptr;
    std::mutex mutex_;
    TimerId nextId_ = 1;
    std::map<Key, std::function<void()>> pending_;
    std::unordered_map<TimerId, gint64> dueOf_;
};

}  // namespace

std::shared_ptr<TimerScheduler> TimerScheduler::mainQueue() {
    // Never destroyed: its GLib source and workers that outlive the exit's
    // static destructors may still reach it.
    static const auto* timers =
        new std::shared_ptr<TimerScheduler>(std::make_shared<MainQueueTimers>());
    return *timers;
}

}  // namespace qn
