// logind's wake-up signal on a bus of the test's own. Inside
// scripts/with-secret-service.sh the private session bus stands in for the
// system bus, and the test owns logind's name on it; without any system bus
// (the second run) the monitor only logs one line.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/MainQueue.h"
#include "session/LogindWakeMonitor.h"
#include "support/LogCapture.h"

using namespace std::chrono_literals;

namespace {

// Emits PrepareForSleep(goingToSleep) as logind would.
void emitPrepareForSleep(GDBusConnection* bus, bool goingToSleep) {
    GError* error = nullptr;
    g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/login1",
                                  "org.freedesktop.login1.Manager", "PrepareForSleep",
                                  g_variant_new("(b)", goingToSleep), &error);
    // The message is read only when the check fails, so a null error is never followed. A failure
    // here leaves this helper but not the test that called it.
    ASSERT_EQ(error, nullptr) << error->message;
    // Emitting only queues the signal; the flush sends it before the helper returns.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

}  // namespace

TEST(LogindWake, OnlyTheEndOfASleepReachesTheObservers) {
    if (std::getenv("QN_THROWAWAY_KEYRING") == nullptr)
        GTEST_SKIP() << "runs only on the private bus of scripts/with-secret-service.sh";
    // The private bus is also made the system bus address before the monitor exists, so that the
    // monitor listens on the bus where the test emits.
    const char* privateBus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(privateBus, nullptr);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", privateBus, 1);

    // A connection of the test's own rather than GLib's shared one, so that logind's name belongs
    // to a peer separate from the monitor.
    GDBusConnection* logind = g_dbus_connection_new_for_address_sync(
        privateBus,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(logind, nullptr);
    bool owned = false;
    // The callback runs from the main context, so the name counts as owned only after the queue
    // has been run. A listener that filters by sender name matches only signals from the name's
    // owner.
    const guint owner = g_bus_own_name_on_connection(
        logind, "org.freedesktop.login1", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) { *static_cast<bool*>(data) = true; },
        nullptr, &owned, nullptr);
    ASSERT_TRUE(qn::MainQueue::runUntil([&] { return owned; }, 20s));

    LogindWakeMonitor monitor;
    int wakes = 0;
    int otherWakes = 0;
    auto subscription = monitor.observeWake([&] { ++wakes; });
    auto other = monitor.observeWake([&] { ++otherWakes; });
    // The monitor connects and subscribes in the background: announce
    // wake-ups until one arrives.
    ASSERT_TRUE(qn::MainQueue::runUntil(
        [&] {
            // The argument false announces the end of a sleep. A signal sent before the monitor
            // has subscribed is lost, so a new one goes out after each 100 ms without a wake.
            emitPrepareForSleep(logind, false);
            return qn::MainQueue::runUntil([&] { return wakes > 0; }, 100ms);
        },
        20s));

    // Several announcements may have been sent before the first arrived. The late ones must land
    // before the counter is reset, or they would be counted below.
    qn::MainQueue::runUntil([] { return false; }, 200ms);
    wakes = 0;
    other.reset();
    otherWakes = 0;
    // Signals from one sender arrive in order, so once the wake-up is seen the going-to-sleep
    // signal has been delivered too. Had both been counted, wakes would be 2.
    emitPrepareForSleep(logind, true);
    emitPrepareForSleep(logind, false);
    ASSERT_TRUE(qn::MainQueue::runUntil([&] { return wakes > 0; }, 20s));
    qn::MainQueue::runUntil([] { return false; }, 200ms);
    EXPECT_EQ(wakes, 1) << "going to sleep was taken for a wake-up";
    EXPECT_EQ(otherWakes, 0) << "an ended subscription was still called";

    g_bus_unown_name(owner);
    g_object_unref(logind);
}

TEST(NoSystemBus, OneLineIsLoggedAndNothingElseHappens) {
    if (std::getenv("QN_EXPECT_NO_SYSTEM_BUS") == nullptr)
        GTEST_SKIP() << "runs only with a system bus address that leads nowhere";
    qn::testing::LogCapture log;
    LogindWakeMonitor monitor;
    int wakes = 0;
    auto first = monitor.observeWake([&] { ++wakes; });
    // A second observer shows that the line is logged once for the monitor and not once per
    // observer.
    auto second = monitor.observeWake([&] { ++wakes; });
    ASSERT_TRUE(qn::MainQueue::runUntil([&] { return log.count("No system bus") > 0; }, 20s));
    qn::MainQueue::runUntil([] { return false; }, 200ms);
    EXPECT_EQ(log.lines().size(), 1u);
    // The log holds a single line, so this text and the one waited for above are parts of the same
    // message.
    EXPECT_EQ(log.count("token checks after sleep are off"), 1u);
    EXPECT_EQ(wakes, 0);
}
