/*
 * Turns storage check results into alerts shown one at a time, each followed by a notification
 * with its figures. report() queues a check and starts showNext() unless an alert is up; the
 * dismissal callback finishes the front check and moves on to the next. A check stays at the front
 * of the queue while its alert is showing, so finishFront() always finds the one just handled.
 */
#include "service_client/QNStorageAlerts.h"

#include <cstdio>
#include <map>

#include "core/logging/QNLogger.h"

namespace {

// The English texts of the alerts' localisation keys; a key without an
// entry shows as itself.
std::string localized(const std::string& key) {
    static const std::map<std::string, std::string> texts = {
        {"storage.warning.title", "Your cloud storage is almost full"},
        {"storage.warning.message",
         "You have used %d%% of your storage. Free some space or upgrade your plan so that "
         "your files keep syncing."},
        {"storage.critical.title", "Your cloud storage is full"},
        {"storage.critical.message",
         "New and changed files can no longer be uploaded. Free some space or upgrade your plan."},
        {"storage.ok", "OK"},
    };
    const auto it = texts.find(key);
    return it == texts.end() ? key : it->second;
}

std::string formatPercent(const std::string& format, int percent) {
    // The first call only measures. The buffer has one extra byte for the terminator snprintf
    // writes, and the final resize drops it. With 85, "%d%%" becomes "85%".
    const int size = std::snprintf(nullptr, 0, format.c_str(), percent);
    if (size < 0)
        return format;
    std::string text(static_cast<size_t>(size) + 1, '\0');
    std::snprintf(text.data(), text.size(), format.c_str(), percent);
    text.resize(static_cast<size_t>(size));
    return text;
}

}  // namespace

QNStorageAlerts::QNStorageAlerts(std::shared_ptr<QNStorageAlertPresenter> presenter,
                                 qn::NotificationCenter& center)
    : presenter_(std::move(presenter)), center_(center) {}

QNStorageAlerts& QNStorageAlerts::shared() {
    // Allocated on the heap and never deleted, so callbacks that hold `this` stay valid during
    // static destruction at exit.
    static auto* instance = new QNStorageAlerts();
    return *instance;
}

void QNStorageAlerts::setPresenter(std::shared_ptr<QNStorageAlertPresenter> presenter) {
    presenter_ = std::move(presenter);
}

QNStorageAlert QNStorageAlerts::warningAlert(int percent) {
    return {QNStorageAlert::Style::warning, localized("storage.warning.title"),
            formatPercent(localized("storage.warning.message"), percent), localized("storage.ok")};
}

QNStorageAlert QNStorageAlerts::criticalAlert() {
    return {QNStorageAlert::Style::critical, localized("storage.critical.title"),
            localized("storage.critical.message"), localized("storage.ok")};
}

void QNStorageAlerts::report(QNStorageUsageLevel level, int64_t used, int64_t limit) {
    pending_.push_back({level, used, limit});
    if (!showing_)
        showNext();
}

void QNStorageAlerts::showNext() {
    // Checks that need no dismissal, those of normal level or without a presenter, are finished in
    // this loop; the first alert that is presented ends it, and the callback resumes the queue.
    while (!pending_.empty()) {
        const QNStorageUsageLevel level = pending_.front().level;
        if (level.kind == QNStorageUsageLevel::Kind::normal) {
            finishFront();
            continue;
        }
        const QNStorageAlert alert = level.kind == QNStorageUsageLevel::Kind::warning
                                         ? warningAlert(level.threshold)
                                         : criticalAlert();
        if (!presenter_) {
            QNLogger::warning(alert.messageText + ": " + alert.informativeText);
            finishFront();
            continue;
        }
        // Set before present(), so that a report() arriving meanwhile only queues its check.
        showing_ = true;
        // The callback captures `this`, so this object must outlive any alert on screen.
        presenter_->present(alert, [this] {
            showing_ = false;
            finishFront();
            showNext();
        });
        return;
    }
}

void QNStorageAlerts::finishFront() {
    // Copied because pop_front() destroys the element. It leaves the queue before the post, so an
    // observer's own report() cannot find the finished check at the front.
    const Check check = pending_.front();
    pending_.pop_front();
    center_.post(kNotificationName, {{"used", check.used}, {"limit", check.limit}});
}
