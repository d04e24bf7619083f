/*
 * Turns logind's sleep signal into calls to the registered observers. The first observeWake()
 * posts the bus request to the main queue, onBus subscribes once the bus answers, and
 * onPrepareForSleep passes each resume to notifyAll(). They share one reference-counted State, so
 * a late bus answer or signal finds it alive after the monitor is gone. Its mutex guards the
 * fields and is released before an observer is called.
 */
#include "session/LogindWakeMonitor.h"

#include <gio/gio.h>

#include <map>
#include <mutex>

#include "core/logging/QNLogger.h"
#include "platform/MainQueue.h"

struct LogindWakeMonitor::State {
    std::mutex mutex;
    // Set by the first connect() and never reset, so the bus is requested once, even if that
    // request fails.
    bool connecting = false;
    // Set by the destructor; a bus answer arriving later releases its connection instead of
    // subscribing.
    bool closed = false;
    GDBusConnection* connection = nullptr;
    guint subscription = 0;
    int nextId = 0;
    std::map<int, std::function<void()>> observers;

    void notifyAll() {
        // Iterating over a copy lets an observer add or end subscriptions from its callback
        // without deadlocking on the mutex or invalidating the loop.
        std::map<int, std::function<void()>> current;
        {
            std::lock_guard lock(mutex);
            current = observers;
        }
        for (auto& [id, observer] : current) {
            {
                // If observer 0 ends the subscription of observer 1, the copy still holds 1, and
                // this lookup skips it.
                std::lock_guard lock(mutex);
                if (!observers.contains(id))
                    continue;
            }
            observer();
        }
    }
};

namespace {

using State = LogindWakeMonitor::State;

void onPrepareForSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)")))
        return;
    gboolean goingToSleep = TRUE;
    g_variant_get(parameters, "(b)", &goingToSleep);
    // logind sends true before sleep and false after resume; only false goes on.
    if (goingToSleep)
        return;
    // Signals arrive in the main context (the one current when subscribing).
    (*static_cast<std::shared_ptr<State>*>(data))->notifyAll();
}

void freeStateRef(gpointer data) {
    delete static_cast<std::shared_ptr<State>*>(data);
}

void onBus(GObject*, GAsyncResult* result, gpointer data) {
    // Takes over the reference allocated in connect(), so every return path frees it.
    std::unique_ptr<std::shared_ptr<State>> holder(static_cast<std::shared_ptr<State>*>(data));
    const auto& state = *holder;
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_finish(result, &error);
    if (connection == nullptr) {
        QNLogger::info(std::string("No system bus (") + (error ? error->message : "unknown") +
                       "); token checks after sleep are off.");
        g_clear_error(&error);
        return;
    }
    std::lock_guard lock(state->mutex);
    if (state->closed) {
        g_object_unref(connection);
        return;
    }
    state->connection = connection;
    // The subscription gets a reference of its own, since the holder's ends with this function;
    // freeStateRef deletes it once the subscription is gone.
    state->subscription = g_dbus_connection_signal_subscribe(
        connection, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
        "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onPrepareForSleep,
        new std::shared_ptr<State>(state), freeStateRef);
}

}  // namespace

const std::shared_ptr<LogindWakeMonitor>& LogindWakeMonitor::shared() {
    static const auto* instance =
        new std::shared_ptr<LogindWakeMonitor>(std::make_shared<LogindWakeMonitor>());
    return *instance;
}

LogindWakeMonitor::LogindWakeMonitor() : state_(std::make_shared<State>()) {}

LogindWakeMonitor::~LogindWakeMonitor() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->observers.clear();
    if (state_->connection != nullptr) {
        if (state_->subscription != 0)
            g_dbus_connection_signal_unsubscribe(state_->connection, state_->subscription);
        g_object_unref(state_->connection);
        state_->connection = nullptr;
    }
}

qn::Subscription LogindWakeMonitor::observeWake(std::function<void()> onWake) {
    int id;
    {
        std::lock_guard lock(state_->mutex);
        id = state_->nextId++;
        state_->observers.emplace(id, std::move(onWake));
    }
    // Called after the lock is released, because connect() takes the same mutex.
    connect();
    return qn::Subscription([weak = std::weak_ptr<State>(state_), id] {
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            state->observers.erase(id);
        }
    });
}

void LogindWakeMonitor::connect() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->connecting)
            return;
        state_->connecting = true;
    }
    // The answer comes in the main context, so the signal is delivered there too.
    qn::MainQueue::post([state = state_] {
        g_bus_get(G_BUS_TYPE_SYSTEM, nullptr, onBus, new std::shared_ptr<State>(state));
    });
}
