/*
 * Turns GIO's network signal into a connected flag. GioNetworkPathSource classifies each change
 * and calls its handler; the handler of QNNetworkMonitor posts the result to the main queue, where
 * the flag is compared and set. Starting the source reports the current status at once, so the
 * flag does not wait for a first change.
 */
#include "core/system/QNNetworkMonitor.h"

#include <gio/gio.h>

#include <mutex>

#include "core/logging/QNLogger.h"
#include "platform/MainQueue.h"

struct GioNetworkPathSource::State {
    std::mutex mutex;
    Handler handler;
    GNetworkMonitor* monitor = nullptr;
    gulong signal = 0;

    void deliver() {
        QNNetworkPathStatus status = QNNetworkPathStatus::unsatisfied;
        if (g_network_monitor_get_network_available(monitor)) {
            // Behind a captive portal a network is available but the internet is not yet open;
            // handlePathUpdate counts this as not connected.
            status = g_network_monitor_get_connectivity(monitor) == G_NETWORK_CONNECTIVITY_PORTAL
                         ? QNNetworkPathStatus::requiresConnection
                         : QNNetworkPathStatus::satisfied;
        }
        // The handler is copied under the lock and called outside it, so a handler that calls
        // start again does not deadlock on the mutex.
        Handler copy;
        {
            std::lock_guard lock(mutex);
            copy = handler;
        }
        if (copy)
            copy(status);
    }

    static void onChanged(GNetworkMonitor*, gboolean, gpointer self) {
        static_cast<State*>(self)->deliver();
    }
};

GioNetworkPathSource::GioNetworkPathSource() : state_(std::make_shared<State>()) {
    // GIO keeps ownership of the default monitor, so a reference is taken here and given back in
    // the destructor.
    state_->monitor = G_NETWORK_MONITOR(g_object_ref(g_network_monitor_get_default()));
}

GioNetworkPathSource::~GioNetworkPathSource() {
    // The signal carries a bare pointer to the state, so it is disconnected before this object
    // lets go of the state.
    if (state_->signal != 0)
        g_signal_handler_disconnect(state_->monitor, state_->signal);
    g_object_unref(state_->monitor);
}

void GioNetworkPathSource::start(Handler handler) {
    {
        std::lock_guard lock(state_->mutex);
        state_->handler = std::move(handler);
    }
    // A repeated start replaces the handler but keeps the one signal connection, so a change is
    // not delivered twice.
    if (state_->signal == 0) {
        state_->signal = g_signal_connect(state_->monitor, "network-changed",
                                          G_CALLBACK(State::onChanged), state_.get());
    }
    state_->deliver();
}

QNNetworkMonitor& QNNetworkMonitor::shared() {
    static auto* instance = new QNNetworkMonitor(std::make_unique<GioNetworkPathSource>());
    return *instance;
}

QNNetworkMonitor::QNNetworkMonitor(std::unique_ptr<QNNetworkPathSource> source)
    : state_(std::make_shared<State>()), source_(std::move(source)) {
    QNLogger::info("[QNNetworkMonitor] Initializing...");
    source_->start([weak = std::weak_ptr<State>(state_)](QNNetworkPathStatus status) {
        handlePathUpdate(weak, status);
    });
    QNLogger::info("[QNNetworkMonitor] Monitor started.");
}

QNNetworkMonitor::~QNNetworkMonitor() = default;

void QNNetworkMonitor::handlePathUpdate(const std::weak_ptr<State>& weak,
                                        QNNetworkPathStatus status) {
    const bool connected = status == QNNetworkPathStatus::satisfied;
    qn::MainQueue::post([weak, connected] {
        // The posted block holds the state weakly, so an update that runs after the state is gone
        // is dropped instead of touching freed memory.
        auto state = weak.lock();
        if (!state)
            return;
        QNLogger::info([&] {
            return std::string("[QNNetworkMonitor] Raw Path Update. Status: ") +
                   (connected ? "Satisfied" : "Unsatisfied");
        });
        const std::string text = connected ? "true" : "false";
        if (state->isConnected.get() == connected) {
            QNLogger::info([&] {
                return "[QNNetworkMonitor] State is same as before (" + text + "), ignoring.";
            });
            return;
        }
        state->isConnected.set(connected);
        QNLogger::info([&] { return "[QNNetworkMonitor] State changed! Publishing: " + text; });
    });
}
