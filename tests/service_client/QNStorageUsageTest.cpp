/*
 * Checks how storage figures become a usage level, and how reported levels become alerts and
 * notifications. Each alert test has a notification centre of its own, so it hears only its own
 * posts. The fake presenter keeps the dismissal callbacks, which lets a test stop between one
 * alert and the next and see what has been posted so far.
 */
#include <gtest/gtest.h>

#include <any>
#include <limits>
#include <vector>

#include "platform/NotificationCenter.h"
#include "service_client/QNStorageAlerts.h"
#include "service_client/QNStorageUsageEvaluator.h"

namespace {

using Level = QNStorageUsageLevel;

TEST(StorageUsageEvaluator, MapsTheTruncatedPercentageToALevel) {
    // Multiplying this by 100 would overflow, yet as the used figure it must still come out as
    // critical.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    struct Case {
        int64_t used, limit;
        Level expected;
    };
    // The percentage is cut, not rounded: 849 of 1000 is 84.9, counts as 84 and stays normal, and
    // 999 counts as 99, which is still a warning. A limit of zero or less gives normal, as does
    // negative use.
    const Case cases[] = {
        {849, 1000, Level::normal()},    {850, 1000, Level::warning(85)},
        {899, 1000, Level::warning(85)}, {900, 1000, Level::warning(90)},
        {949, 1000, Level::warning(90)}, {950, 1000, Level::warning(95)},
        {999, 1000, Level::warning(95)}, {1000, 1000, Level::critical()},
        {1500, 1000, Level::critical()}, {-5, 1000, Level::normal()},
        {500, 0, Level::normal()},       {500, -1, Level::normal()},
        {kMax, 1, Level::critical()},    {std::numeric_limits<int64_t>::min(), 1, Level::normal()},
        {0, kMax, Level::normal()},
    };
    for (const Case& c : cases) {
        const Level level = QNStorageUsageEvaluator::evaluate(c.used, c.limit);
        EXPECT_EQ(level, c.expected) << c.used << "/" << c.limit;
    }
}

// Records alerts and leaves them open until the test dismisses them.
class FakePresenter final : public QNStorageAlertPresenter {
  public:
    void present(const QNStorageAlert& alert, std::function<void()> dismissed) override {
        shown.push_back(alert);
        pending.push_back(std::move(dismissed));
    }
    // The callback is taken out of the list before it runs, because closing one alert can present
    // the next, which appends to the same list. At least one alert must be open.
    void dismissOldest() {
        auto dismissed = std::move(pending.front());
        pending.erase(pending.begin());
        dismissed();
    }
    std::vector<QNStorageAlert> shown;
    std::vector<std::function<void()>> pending;
};

struct Posted {
    int64_t used, limit;
};

TEST(StorageAlerts, AlertsFollowOneAnotherAndEachNotificationFollowsItsAlert) {
    qn::NotificationCenter center;
    std::vector<Posted> posted;
    auto subscription =
        center.addObserver(QNStorageAlerts::kNotificationName, [&](const qn::Notification& note) {
            // any_cast demands the exact type, so figures posted as a plain int would throw here.
            posted.push_back({std::any_cast<int64_t>(note.userInfo.at("used")),
                              std::any_cast<int64_t>(note.userInfo.at("limit"))});
        });
    auto presenter = std::make_shared<FakePresenter>();
    QNStorageAlerts alerts(presenter, center);

    alerts.report(Level::warning(90), 900, 1000);
    // A normal level shows no alert, but its figures still wait their turn behind the open
    // warning.
    alerts.report(Level::normal(), 10, 1000);
    alerts.report(Level::critical(), 1000, 1000);
    ASSERT_EQ(presenter->shown.size(), 1u);
    EXPECT_EQ(presenter->shown[0].style, QNStorageAlert::Style::warning);
    EXPECT_NE(presenter->shown[0].informativeText.find("90%"), std::string::npos);
    EXPECT_TRUE(posted.empty());

    // Closing the warning posts 900, then 10, and opens the critical alert, whose own figures wait
    // until it is closed too.
    presenter->dismissOldest();
    ASSERT_EQ(presenter->shown.size(), 2u);
    EXPECT_EQ(presenter->shown[1].style, QNStorageAlert::Style::critical);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].used, 900);
    EXPECT_EQ(posted[1].used, 10);

    presenter->dismissOldest();
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[2].used, 1000);
    EXPECT_EQ(posted[2].limit, 1000);
}

TEST(StorageAlerts, WithoutAPresenterTheFiguresArePostedAtOnce) {
    qn::NotificationCenter center;
    int posts = 0;
    auto subscription = center.addObserver(QNStorageAlerts::kNotificationName,
                                           [&](const qn::Notification&) { ++posts; });
    // With no presenter there is no dismissal to wait for, so even a critical level is posted
    // directly. The negative limit does not hold back the second post.
    QNStorageAlerts alerts(nullptr, center);
    alerts.report(Level::critical(), 2000, 1000);
    alerts.report(Level::normal(), 0, -1);
    EXPECT_EQ(posts, 2);
}

TEST(StorageAlerts, EveryThresholdHasItsOwnText) {
    // These are the percentages the evaluator gives its warnings.
    for (int percent : {85, 90, 95}) {
        const QNStorageAlert alert = QNStorageAlerts::warningAlert(percent);
        EXPECT_NE(alert.informativeText.find(std::to_string(percent) + "%"), std::string::npos);
        EXPECT_FALSE(alert.messageText.empty());
        EXPECT_EQ(alert.buttonTitle, "OK");
    }
    EXPECT_EQ(QNStorageAlerts::criticalAlert().style, QNStorageAlert::Style::critical);
}

}  // namespace
