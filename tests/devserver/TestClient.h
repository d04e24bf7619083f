#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/DevServer.h"

namespace qn::devserver::test {

// One HTTP answer as a test reads it. `status` is -1 when no answer arrived
// (a dropped connection).
struct Reply {
    int status = -1;
    std::string body;
    httplib::Headers headers;
    nlohmann::json json;  // the body parsed, or discarded when it is not JSON

    std::string header(const std::string& name) const;
    std::string error() const { return json.is_object() ? json.value("error", "") : ""; }
};

// A plain HTTP client of the back end, as the agent would be one: bearer
// token and API key when set, JSON bodies, absolute presigned addresses.
class TestClient {
  public:
    explicit TestClient(const qn::testing::DevServer& server, std::string token = "")
        : TestClient(server.baseUrl(), std::move(token)) {}
    TestClient(const std::string& baseUrl, std::string token);

    void setToken(std::string token) { token_ = std::move(token); }
    void setApiKey(std::string key) { apiKey_ = std::move(key); }

    Reply get(const std::string& path);
    Reply head(const std::string& path);
    Reply post(const std::string& path, const nlohmann::json& body);
    Reply patch(const std::string& path, const nlohmann::json& body);
    Reply del(const std::string& path);
    // Any method with a raw body (and no token header when `token` is false).
    Reply send(const std::string& method, const std::string& path, const std::string& body,
               const std::string& contentType = "application/json", bool withToken = true);

    // PUT or GET of an absolute address of this server, without any header.
    Reply put(const std::string& url, const std::string& bytes);
    Reply fetch(const std::string& url, const httplib::Headers& headers = {});

    // Test-control interface.
    Reply control(const std::string& method, const std::string& path,
                  const nlohmann::json& body = nullptr);

  private:
    std::string relative(const std::string& url) const;
    httplib::Headers apiHeaders(bool withToken) const;
    static Reply toReply(const httplib::Result& result);

    std::string baseUrl_;
    std::string token_;
    std::string apiKey_;
    httplib::Client http_;
};

// Creates a document with `content` and waits (up to 10 s) until it is
// accepted; returns the document.
nlohmann::json uploadDocument(TestClient& client, const std::string& name,
                              const std::string& content,
                              const nlohmann::json& extra = nlohmann::json::object());
// Polls the document until its status is `status` (up to 10 s); returns it.
nlohmann::json waitForStatus(TestClient& client, const std::string& id, const std::string& status);
std::string md5Hex(const std::string& bytes);

}  // namespace qn::devserver::test

#include <gtest/gtest.h>

namespace qn::devserver::test {

// A server of its own with the control interface, and a signed-in user.
class DevServerTest : public ::testing::Test {
  protected:
    qn::testing::DevServer server;
    qn::testing::DevServerUser alice = server.createUser("alice");
    TestClient api{server, alice.accessToken};

    std::string createProject(const std::string& title, const nlohmann::json& parentId = nullptr) {
        auto r = api.post("/api/coffer/projects", {{"title", title}, {"parentId", parentId}});
        EXPECT_EQ(r.status, 201) << r.body;
        return r.json.value("id", "");
    }
    std::string createDocument(const std::string& name, const nlohmann::json& parentId = nullptr) {
        auto r = api.post("/api/coffer/documents", {{"name", name}, {"parentId", parentId}});
        EXPECT_EQ(r.status, 201) << r.body;
        return r.json.value("id", "");
    }
};

}  // namespace qn::devserver::test
