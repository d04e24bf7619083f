#pragma once

#include <httplib.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>

#include "ServiceFixture.h"
#include "TransferTestSupport.h"
#include "platform/MainQueue.h"
#include "service_client/CurlTransport.h"
#include "support/DevServer.h"

// A system header behind httplib.h defines DELETE, which clashes with HTTPMethod::DELETE.
#ifdef DELETE
#undef DELETE
#endif

namespace qn::testing {

// The real service client, transfer manager and HTTP transport, signed in as
// "alice" on a local back end of its own.
class EndToEnd : public ::testing::Test {
  protected:
    EndToEnd() {
        tokens->set(alice.accessToken, alice.refreshToken,
                    std::chrono::system_clock::now() + std::chrono::hours(1));
        config->backendURLValue = server.baseUrl();
        // A transport of its own: its kept connections end with the test.
        auto deps = testDependencies(tokens, config, std::make_shared<ScriptedValidator>(),
                                     std::make_shared<CurlTransport>());
        deps.sleeper = std::make_shared<RecordingSleeper>();  // retries without the waits
        deps.fileTransferManager = transfers;
        deps.storageAlerts = &alerts;
        deps.notificationCenter = &center;
        service = std::make_unique<QNAPIService>(std::move(deps));
    }

    // Ends the service's storage checks, then runs what they left on the main
    // queue while the alerts they point at still exist.
    ~EndToEnd() override {
        service.reset();
        MainQueue::runUntil([] { return false; }, std::chrono::milliseconds(50));
    }

    // A request to the back end's test-control interface; raises unless 2xx.
    nlohmann::json control(const std::string& method, const std::string& path,
                           const nlohmann::json& body = nullptr) {
        httplib::Client client("127.0.0.1", server.port());
        const std::string text = body.is_null() ? "" : body.dump();
        httplib::Result result = method == "POST"     ? client.Post(path, text, "application/json")
                                 : method == "PATCH"  ? client.Patch(path, text, "application/json")
                                 : method == "DELETE" ? client.Delete(path)
                                                      : client.Get(path);
        if (!result || result->status < 200 || result->status > 299)
            throw std::runtime_error(method + " " + path + " failed: " +
                                     (result ? result->body : std::string("no answer")));
        return result->body.empty() ? nlohmann::json() : nlohmann::json::parse(result->body);
    }

    void addFault(const nlohmann::json& fault) { control("POST", "/control/faults", fault); }

    int requestCount(const std::string& key) {
        const auto counters = control("GET", "/control/counters")["requests"];
        return counters.contains(key) ? counters[key].get<int>() : 0;
    }

    // Creates a document with `content` and waits until the back end took it.
    CofferDocument uploadDocument(const std::string& name, const std::filesystem::path& file,
                                  const std::optional<std::string>& parentId = std::nullopt) {
        const CofferDocument created =
            service->createDocument(name, "", std::chrono::system_clock::now(), parentId);
        service->uploadToPresignedURL(file, created.presignedUploadUrl.value());
        return waitUntilUploaded(created.id);
    }

    CofferDocument waitUntilUploaded(const std::string& id) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (true) {
            CofferDocument doc = service->getDocumentDetails(id);
            if (doc.status == "UPLOADED" || std::chrono::steady_clock::now() > deadline)
                return doc;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    TempHome home;  // first: the server's data folder lives in its TMPDIR
    DevServer server;
    DevServerUser alice = server.createUser("alice");
    std::shared_ptr<FakeTokenManager> tokens = std::make_shared<FakeTokenManager>();
    std::shared_ptr<FakeConfig> config = serviceConfig();
    NotificationCenter center;
    QNStorageAlerts alerts{nullptr, center};
    QNTemporaryDownloads temporary{[] { return qn::folders::temp(); }};
    std::shared_ptr<QNFileTransferManager> transfers =
        std::make_shared<QNFileTransferManager>(nullptr, temporary);
    std::unique_ptr<QNAPIService> service;
};

}  // namespace qn::testing
