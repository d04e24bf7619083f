// The back end run in-process on a clock the test moves: lifetimes and the
// acceptance delay without waiting.
#include <gmock/gmock.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "DevServer.h"
#include "TestClient.h"
#include "support/ManualClock.h"

using namespace qn::devserver;
using namespace qn::devserver::test;
using namespace std::chrono_literals;

namespace {

class InProcessTest : public ::testing::Test {
  protected:
    InProcessTest() {
        std::string dir = (std::filesystem::temp_directory_path() / "qn-inproc-XXXXXX").string();
        dataDir_ = mkdtemp(dir.data());
        ServerOptions options;
        options.dataDir = dataDir_;
        options.enableControl = true;
        options.threads = 4;
        options.auth.accessTokenTtl = 60;
        options.auth.refreshTokenTtl = 600;
        options.presignTtlSeconds = 120;
        server_ = std::make_unique<DevServer>(options, clock_);
        runner_ = std::thread([this] { server_->run(); });
    }
    ~InProcessTest() override {
        server_->stop();
        runner_.join();
        server_.reset();
        std::filesystem::remove_all(dataDir_);
    }

    std::shared_ptr<qn::testing::ManualClock> clock_ = std::make_shared<qn::testing::ManualClock>();
    std::filesystem::path dataDir_;
    std::unique_ptr<DevServer> server_;
    std::thread runner_;
};

}  // namespace

TEST_F(InProcessTest, LifetimesFollowTheServersClock) {
    TestClient control(server_->baseUrl(), "");
    const auto user = control.control("POST", "/control/users", {{"name", "alice"}}).json;
    TestClient api(server_->baseUrl(), user["access_token"]);
    auto created = api.post("/api/coffer/documents", {{"name", "a.txt"}});
    ASSERT_EQ(created.status, 201);
    EXPECT_EQ(api.get("/api/usage").header("Date"), "Tue, 14 Nov 2023 22:13:20 GMT");

    clock_->advance(61s);
    auto expired = api.get("/api/coffer");
    EXPECT_EQ(expired.status, 401);
    EXPECT_THAT(expired.error(), ::testing::HasSubstr("expired"));

    clock_->advance(60s);  // 121 s after the address was made
    EXPECT_EQ(api.put(created.json["uploadUrl"], "late").status, 403);

    clock_->advance(480s);  // 601 s: the refresh token has expired too
    auto refresh = api.post("/api/auth/refresh-token", {{"refresh_token", user["refresh_token"]}});
    EXPECT_EQ(refresh.status, 401);
    EXPECT_THAT(refresh.error(), ::testing::HasSubstr("expired"));
}

TEST_F(InProcessTest, AcceptanceWaitsForTheDelay) {
    TestClient control(server_->baseUrl(), "");
    const auto user = control.control("POST", "/control/users", {{"name", "alice"}}).json;
    control.control("PATCH", "/control/settings", {{"acceptDelayMs", 5000}});
    TestClient api(server_->baseUrl(), user["access_token"]);
    auto created = api.post("/api/coffer/documents", {{"name", "a.txt"}});
    ASSERT_EQ(api.put(created.json["uploadUrl"], "data").status, 200);
    const std::string path = "/api/coffer/documents/" + created.json["id"].get<std::string>();

    clock_->advance(4999ms);
    EXPECT_EQ(api.get(path).json["status"], "PROCESSING");
    clock_->advance(1ms);
    auto accepted = api.get(path).json;
    EXPECT_EQ(accepted["status"], "UPLOADED");
    EXPECT_EQ(accepted["md5"], md5Hex("data"));
}
