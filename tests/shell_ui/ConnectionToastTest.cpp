/*
 * Checks when the connection toast appears and fades, by changing a published value and advancing
 * manual timers. The controller reacts to the value it finds at creation as well as to later
 * changes: offline is shown at once, while an online start stays silent. Each toast shown is
 * dismissed three seconds after the latest change.
 */
#include <gtest/gtest.h>

#include "shell_ui/toast/QNConnectionStatusController.h"
#include "support/LogCapture.h"
#include "support/ManualTimers.h"

namespace {

using namespace std::chrono_literals;

class RecordingToast final : public QNToastView {
  public:
    std::vector<std::string> events;
    void present(bool connected) override {
        events.push_back(connected ? "show restored" : "show offline");
    }
    void dismiss() override { events.push_back("fade out"); }
};

struct Toast {
    qn::testing::LogCapture log;
    qn::Published<bool> connected;
    std::shared_ptr<RecordingToast> view = std::make_shared<RecordingToast>();
    std::shared_ptr<qn::testing::ManualTimers> timers =
        std::make_shared<qn::testing::ManualTimers>();
    // Declared after the value, view and timers it is made from, which therefore exist before it
    // and are released after it.
    std::shared_ptr<QNConnectionStatusController> controller;

    explicit Toast(bool initial) : connected(initial) {
        controller = QNConnectionStatusController::create(connected, view, timers);
    }
};

TEST(ConnectionToast, AStartOnlineShowsNothing) {
    Toast t(true);
    t.timers->advance(10s);
    EXPECT_TRUE(t.view->events.empty());
    t.connected.set(false);
    EXPECT_EQ(t.view->events, std::vector<std::string>{"show offline"});
}

TEST(ConnectionToast, AStartOfflineShowsAndFadesAfterThreeSeconds) {
    Toast t(false);
    EXPECT_EQ(t.view->events, std::vector<std::string>{"show offline"});
    // One millisecond short of three seconds, then the last one, to pin the exact moment.
    t.timers->advance(2999ms);
    EXPECT_EQ(t.view->events.size(), 1u);
    t.timers->advance(1ms);
    EXPECT_EQ(t.view->events, (std::vector<std::string>{"show offline", "fade out"}));
    EXPECT_TRUE(t.log.contains("[INFO] [ToastController] Timer fired. Dismissing toast."));
}

TEST(ConnectionToast, ALaterChangeRestartsTheThreeSeconds) {
    Toast t(false);
    t.timers->advance(1s);
    t.connected.set(true);
    t.timers->advance(2500ms);  // the first dismissal would have fired here
    EXPECT_EQ(t.view->events, (std::vector<std::string>{"show offline", "show restored"}));
    // 2.5 s plus 0.5 s makes three seconds from the second change, though four from the first.
    t.timers->advance(500ms);
    EXPECT_EQ(t.view->events,
              (std::vector<std::string>{"show offline", "show restored", "fade out"}));
    // The replaced timer must be gone too, not merely ignored.
    EXPECT_EQ(t.timers->pending(), 0u);
    EXPECT_EQ(t.log.count("Dismissing toast"), 1u);
}

}  // namespace
