#pragma once

#include <any>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "ServiceFixture.h"
#include "TestHttpServer.h"
#include "TransferTestSupport.h"
#include "platform/MainQueue.h"
#include "service_client/QNStorageAlerts.h"

namespace qn::testing {

// Alerts that close as soon as they are shown; keeps what it showed.
class ClosingPresenter final : public QNStorageAlertPresenter {
  public:
    void present(const QNStorageAlert& alert, std::function<void()> dismissed) override {
        shown.push_back(alert);
        dismissed();
    }
    std::vector<QNStorageAlert> shown;  // main queue only
};

// A service on a scripted transport (back end "https://coffer.example") with
// a real transfer manager, storage alerts on a centre of its own, and a
// server for presigned contents on 127.0.0.1.
struct OperationsFixture {
    TestHttpServer blobs;  // first: outlives the manager's kept connections
    TempHome home;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeHttpTransport> transport = std::make_shared<FakeHttpTransport>();
    std::shared_ptr<FakeTokenManager> tokens = std::make_shared<FakeTokenManager>(clock);
    std::shared_ptr<FakeConfig> config = serviceConfig();
    std::shared_ptr<RecordingSleeper> sleeper = std::make_shared<RecordingSleeper>();
    NotificationCenter center;
    std::shared_ptr<ClosingPresenter> presenter = std::make_shared<ClosingPresenter>();
    QNStorageAlerts alerts{presenter, center};
    QNTemporaryDownloads temporary{[] { return qn::folders::temp(); }};
    std::shared_ptr<QNFileTransferManager> transfers =
        std::make_shared<QNFileTransferManager>(nullptr, temporary);
    std::unique_ptr<QNAPIService> service;

    std::mutex postedMutex;
    std::vector<std::pair<int64_t, int64_t>> posted;  // "used", "limit"
    Subscription postedSubscription =
        center.addObserver(QNStorageAlerts::kNotificationName, [this](const Notification& note) {
            std::lock_guard lock(postedMutex);
            posted.emplace_back(std::any_cast<int64_t>(note.userInfo.at("used")),
                                std::any_cast<int64_t>(note.userInfo.at("limit")));
        });

    OperationsFixture() {
        tokens->set("access-1", "refresh-1", clock->now() + std::chrono::hours(1));
        service = makeService();
    }

    // Ends the service's storage checks, then runs what they left on the main
    // queue while the alerts they point at still exist.
    ~OperationsFixture() {
        service.reset();
        settle();
    }

    std::unique_ptr<QNAPIService> makeService(bool checkStorageOnStart = false) {
        auto deps =
            testDependencies(tokens, config, std::make_shared<ScriptedValidator>(), transport);
        deps.clock = clock;
        deps.sleeper = sleeper;
        deps.notificationCenter = &center;
        deps.fileTransferManager = transfers;
        deps.storageAlerts = &alerts;
        deps.checkStorageOnStart = checkStorageOnStart;
        return std::make_unique<QNAPIService>(std::move(deps));
    }

    // Runs the main queue until `count` storage notifications have arrived.
    bool waitForPosts(size_t count) {
        return MainQueue::runUntil(
            [&] {
                std::lock_guard lock(postedMutex);
                return posted.size() >= count;
            },
            std::chrono::seconds(10));
    }
    // Lets background checks end and their main-queue work run.
    void settle() {
        MainQueue::runUntil([] { return false; }, std::chrono::milliseconds(200));
    }
};

inline HttpResult respondJson(long status, const nlohmann::json& body) {
    return FakeHttpTransport::respond(status, body.dump());
}

inline nlohmann::json documentJson(const std::string& id, const std::string& name,
                                   const std::optional<std::string>& parentId = std::nullopt) {
    nlohmann::json doc = {{"id", id},
                          {"name", name},
                          {"createdAt", "2025-01-01T00:00:00.000Z"},
                          {"updatedAt", "2025-01-02T00:00:00.000Z"},
                          {"objectType", "document"}};
    if (parentId)
        doc["parentId"] = *parentId;
    return doc;
}

inline nlohmann::json usageJson(int64_t used, std::optional<int64_t> limit) {
    nlohmann::json body = {{"usage", {{"storage", {{"total", used}}}}}};
    if (limit)
        body["plan"] = {{"storageLimit", *limit}};
    return body;
}

// The path and query of an address on the scripted back end.
inline std::string pathOf(const std::string& url) {
    const std::string base = "https://coffer.example";
    return url.starts_with(base) ? url.substr(base.size()) : url;
}

}  // namespace qn::testing
