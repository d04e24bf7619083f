/*
 * Turns GIO's change events for one file into calls of onChange, with State shared between the
 * object and the main queue. The constructor posts start, which creates the GFileMonitor on the
 * main queue; changed then handles its events, and the destructor sets stopped and sees that the
 * monitor is stopped there too. The signal handler and the posted start hold State weakly, so they
 * do nothing once it is gone.
 */
#include "platform/FileChangeMonitor.h"

#include <gio/gio.h>

#include <mutex>
#include <utility>

#include "platform/MainQueue.h"

namespace qn {

struct FileChangeMonitor::State {
    std::filesystem::path file;
    std::mutex mutex;  // guards the members below; never held while onChange runs
    std::function<void()> onChange;
    GFileMonitor* monitor = nullptr;
    bool stopped = false;

    static void changed(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer data) {
        auto state = static_cast<std::weak_ptr<State>*>(data)->lock();
        if (!state)
            return;
        std::function<void()> call;
        {
            std::lock_guard lock(state->mutex);
            if (state->stopped)
                return;
            // The copy keeps the function alive if the destructor clears onChange meanwhile, and
            // it is called unlocked so that onChange may itself destroy the FileChangeMonitor.
            call = state->onChange;
        }
        call();
    }

    static void forget(gpointer data, GClosure*) {
        delete static_cast<std::weak_ptr<State>*>(data);
    }

    // On the main queue, so that GIO delivers the events there.
    static void start(const std::shared_ptr<State>& state) {
        GFile* file = g_file_new_for_path(state->file.c_str());
        GFileMonitor* monitor =
            g_file_monitor_file(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
        g_object_unref(file);
        if (monitor == nullptr)
            return;  // nothing to watch with: changes by others go unseen
        g_signal_connect_data(monitor, "changed", G_CALLBACK(changed),
                              new std::weak_ptr<State>(state), forget, GConnectFlags(0));
        std::lock_guard lock(state->mutex);
        // The destructor may have run since this call began; it then found monitor null and
        // stopped nothing, so the new one is stopped here.
        if (state->stopped) {
            stop(monitor);
            return;
        }
        state->monitor = monitor;
    }

    // On the main queue: the monitor belongs to it.
    static void stop(GFileMonitor* monitor) {
        g_file_monitor_cancel(monitor);
        g_object_unref(monitor);  // disconnects the handler and frees its data
    }
};

FileChangeMonitor::FileChangeMonitor(std::filesystem::path file, std::function<void()> onChange)
    : state_(std::make_shared<State>()) {
    state_->file = std::move(file);
    state_->onChange = std::move(onChange);
    MainQueue::post([weak = std::weak_ptr<State>(state_)] {
        if (auto state = weak.lock())
            State::start(state);
    });
}

FileChangeMonitor::~FileChangeMonitor() {
    GFileMonitor* monitor;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
        state_->onChange = nullptr;
        // Taking the pointer under the lock leaves one side to stop it: this one if start has
        // stored it, otherwise start, which sees stopped.
        monitor = std::exchange(state_->monitor, nullptr);
    }
    if (monitor == nullptr)
        return;
    if (MainQueue::isMainThread()) {
        State::stop(monitor);
    } else {
        MainQueue::post([monitor] { State::stop(monitor); });
    }
}

}  // namespace qn
