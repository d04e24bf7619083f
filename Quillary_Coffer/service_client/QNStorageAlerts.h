#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "platform/NotificationCenter.h"
#include "service_client/QNStorageUsageEvaluator.h"

// One storage alert as the user sees it.
struct QNStorageAlert {
    enum class Style { warning, critical };
    Style style = Style::warning;
    std::string messageText;
    std::string informativeText;
    std::string buttonTitle;
};

// Shows an alert to the user. The interface fills this in; without one the
// alert is only logged.
//
// present() is called on the main queue and must return at once (no nested
// loop that blocks the queue); it calls `dismissed` exactly once, on the main
// queue, when the user has closed the alert.
class QNStorageAlertPresenter {
  public:
    virtual ~QNStorageAlertPresenter() = default;
    virtual void present(const QNStorageAlert& alert, std::function<void()> dismissed) = 0;
};

// The storage alerts and the "QNStorageUsageUpdated" notification.
//
// The outcomes of storage checks are taken in order: an alert is shown only
// after the ones before it were dismissed, and each check's notification
// ("used" and "limit" as int64_t, no sender) is posted after its own alert
// was dismissed (at once for a normal level). Nothing waits on the main queue.
//
// Thread safety: report() and setPresenter() on the main queue only; the
// alert builders anywhere.
class QNStorageAlerts {
  public:
    static constexpr const char* kNotificationName = "QNStorageUsageUpdated";

    explicit QNStorageAlerts(
        std::shared_ptr<QNStorageAlertPresenter> presenter = nullptr,
        qn::NotificationCenter& center = qn::NotificationCenter::defaultCenter());

    // The process-wide instance (on the default centre); never destroyed.
    static QNStorageAlerts& shared();

    void setPresenter(std::shared_ptr<QNStorageAlertPresenter> presenter);

    // Shows the level's alert (none for normal), then posts the figures.
    void report(QNStorageUsageLevel level, int64_t used, int64_t limit);

    // The warning alert for a threshold of 85, 90 or 95 percent.
    static QNStorageAlert warningAlert(int percent);
    static QNStorageAlert criticalAlert();

  private:
    struct Check {
        QNStorageUsageLevel level;
        int64_t used;
        int64_t limit;
    };
    void showNext();
    void finishFront();

    std::shared_ptr<QNStorageAlertPresenter> presenter_;
    qn::NotificationCenter& center_;
    std::deque<Check> pending_;
    bool showing_ = false;
};
