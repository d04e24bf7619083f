// Sign-in, refresh and sign-out against a real coffer-devserver, with the
// tokens in a throw-away Secret Service, the file records in SQLite and the
// sync folder on disk. The test's own parts: the login web view (the
// callback body is handed to the scheme handler as the web view would hand
// it), the sync manager (a stand-in that records what a sync starting at the
// sign-in would find) and the timers (moved by hand).
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/config/QNSettingsManager.h"
#include "core/secrets/LibsecretBackend.h"
#include "core/secrets/QNTokenManager.h"
#include "core/store/QNDatabaseManager.h"
#include "local_changes/QNUserSwitchPreparation.h"
#include "service_client/CurlTransport.h"
#include "service_client/JWTValidator.h"
#include "service_client/ServiceFixture.h"
#include "session/QNAuthenticator.h"
#include "session/QNWebSchemeHandler.h"
#include "support/DevServer.h"
#include "support/InMemoryKeyValueStore.h"
#include "support/ManualTimers.h"
#include "support/TempHome.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Runs the main queue while it waits, so callbacks posted there can make the condition true. After
// 30 s it gives up and returns false, which is why callers wrap it in an assertion when the result
// matters.
bool until(const std::function<bool()>& done) {
    return qn::MainQueue::runUntil(done, 30s);
}

// The sync manager as sign-out and a change of user reach it.
class SyncStandIn final : public QNSyncStopping {
  public:
    // Atomic, so that a stop may come from a thread other than the one that reads the count.
    std::atomic<int> stops{0};
    void stopAllOperations() override { ++stops; }
};

// What a sync starting the moment signed-in is published would find.
struct FirstSyncView {
    // Sorted names found directly in the sync folder, without those that begin with a dot.
    std::vector<std::string> visibleItems;
    size_t records = 0;
    // Whether the settings ask for a reconciliation at that moment.
    bool reconcile = false;
};

class SessionEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skipping here keeps the test body from running, but TearDown still runs and finds the
        // authenticator null.
        if (std::getenv("QN_THROWAWAY_KEYRING") == nullptr)
            GTEST_SKIP() << "runs only through scripts/with-secret-service.sh";
        // Items left by an earlier test would make a sign-in look stored when it was not, so the
        // store is emptied before anything reads it.
        secrets->removeAll(QNTokenManager::service);
        server = std::make_unique<qn::testing::DevServer>();
        // The addresses are known only once the server has started. The config is filled in before
        // the validator is built, so that it and the service built on it find this server.
        config->backendURLValue = server->baseUrl();
        config->oidcDiscoveryURLValue = server->discoveryUrl();
        config->oidcIssuerValue = server->issuer();
        config->oidcAudienceValue = server->audience();
        validator = std::make_shared<JWTValidator>(config, transport);

        auto serviceDeps = qn::testing::testDependencies(tokens, config, validator, transport);
        serviceDeps.sleeper = std::make_shared<qn::testing::RecordingSleeper>();
        // The service and the authenticator get the same center, so what one posts the other can
        // observe.
        serviceDeps.notificationCenter = &center;
        service = std::make_shared<QNAPIService>(std::move(serviceDeps));

        auto backup = std::make_shared<QNBackupManager>([this] { return syncFolder; },
                                                        [this] { return documents; });
        QNAuthenticatorDependencies deps;
        // The authenticator works on the same token manager that the service was given, so there
        // is one stored pair between them.
        deps.tokenManager = tokens;
        deps.apiService = service;
        deps.sharedConfig = sharedConfig;
        deps.userSwitch = std::make_shared<QNUserSwitchPreparation>(backup, db, settings);
        deps.syncStopper = sync;
        deps.timers = timers;
        deps.clock = clock;
        deps.notificationCenter = &center;
        authenticator = QNAuthenticator::create(std::move(deps));
        // The authenticator was given the service, so a strong reference back from the service
        // could keep both alive in a cycle. With the weak one, a sign-out that ends after the
        // authenticator is gone does nothing.
        service->setAfterSignOut([weak = std::weak_ptr(authenticator)] {
            if (auto a = weak.lock())
                a->checkAuthenticationStatus();
        });
        // The view is taken inside the callback and so shows the state at the very moment
        // signed-in is published. Looking later would hide an archive or a database reset that
        // came too late. Sign-outs add no view, so the number of views counts the published
        // sign-ins.
        firstSync = authenticator->isAuthenticated.subscribe(
            [this](bool on) {
                if (on)
                    firstSyncViews.push_back(viewOfFirstSync());
            },
            false);
        handler = std::make_shared<QNWebSchemeHandler>(validator, utilities);
        handler->delegate = authenticator;
    }

    void TearDown() override {
        // Sign-outs started by a test end before the fixture goes.
        if (authenticator)
            until([&] { return !authenticator->isLoading.get(); });
        // The condition is never true, so this runs the queue for the full 200 ms. Callbacks that
        // captured the fixture can finish while it still exists.
        qn::MainQueue::runUntil([] { return false; }, 200ms);
    }

    // Talks to the server directly through the transport, past the service and the authenticator,
    // so a test can ask or change something on the server without touching the session it is
    // checking. A null body is sent as no body at all.
    nlohmann::json control(HTTPMethod method, const std::string& path,
                           nlohmann::json body = nullptr) {
        HTTPHeaders headers;
        headers.set("Content-Type", "application/json");
        const auto result = transport->perform(
            {method, server->baseUrl() + path, headers,
             body.is_null() ? std::nullopt : std::optional<std::string>(body.dump())});
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_FALSE(result.failed());
        // With exceptions turned off, a body that is not JSON gives a discarded value instead of a
        // throw.
        return nlohmann::json::parse(result.response->body, nullptr, false);
    }
    // The name is the method and the path, such as "POST /api/auth/logout". One the server has not
    // counted yet gives 0.
    int64_t count(const std::string& request) {
        return control(HTTPMethod::GET, "/control/counters")["requests"].value(request, int64_t{0});
    }
    // Creates the user and has the server issue a token pair without a login page. accessTtl is
    // the life of the access token in seconds.
    nlohmann::json pairFor(const std::string& user, int64_t accessTtl = 3600) {
        server->createUser(user);
        return control(HTTPMethod::POST, "/control/tokens",
                       {{"user", user}, {"accessTtl", accessTtl}});
    }

    // Hands the sign-in callback's body over as the login web view would and
    // waits until the sign-in is published (or has failed).
    void signInThroughCallback(const nlohmann::json& pair) {
        // The number of views before the sign-in is remembered, so that a second sign-in in the
        // same test is not taken as published because of the first one's view.
        const auto published = firstSyncViews.size();
        bool delivered = false;
        handler->handleLoginCallback(pair.dump(), [&] { delivered = true; });
        ASSERT_TRUE(until([&] {
            return delivered && (firstSyncViews.size() > published ||
                                 authenticator->errorMessage.get().has_value());
        }));
        // A failed sign-in ends the wait early and is reported here with its message, instead of
        // running into the 30 s limit.
        ASSERT_EQ(authenticator->errorMessage.get(), std::nullopt);
    }

    // The token items as a fresh reader of the Secret Service finds them.
    bool secretStoreHas(const char* item) {
        // A new manager on a new backend has nothing in memory from the one under test, so the
        // answer comes from the Secret Service itself.
        QNKeychainManager reader(QNTokenManager::service, std::make_shared<LibsecretBackend>());
        return reader.exists(item);
    }

    // A missing folder gives an empty list, just like an empty one. Subfolders are listed by name
    // but not entered, and the names are sorted because the directory order is not defined.
    std::vector<std::string> visibleItems(const fs::path& folder) const {
        std::vector<std::string> names;
        if (!fs::exists(folder))
            return names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const auto name = entry.path().filename().string();
            if (!name.starts_with('.'))
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    FirstSyncView viewOfFirstSync() {
        return {visibleItems(syncFolder), db->getAllFiles().size(),
                settings->needsReconciliation()};
    }
    // A synced item's record ("DIR" for a folder).
    void addRecord(const std::string& name, const std::string& hash) {
        // Writes the database record only; the file itself is created separately by the tests. For
        // "notes.txt" the path lies in the sync folder and the remote id is "doc-notes.txt".
        QNFileRecord record;
        record.path = (syncFolder / name).string();
        record.remoteId = "doc-" + name;
        record.hash = hash;
        db->saveOrUpdate(record);
    }

    // Declared first because the folders, the config and the database below take their paths from
    // it; for the same reason it is destroyed last.
    qn::testing::TempHome home;
    fs::path syncFolder = home.root() / "Coffer";
    fs::path documents = home.root() / "Documents";
    std::unique_ptr<qn::testing::DevServer> server;
    std::shared_ptr<LibsecretBackend> secrets = std::make_shared<LibsecretBackend>();
    std::shared_ptr<QNUtilities> utilities = std::make_shared<QNUtilities>();
    std::shared_ptr<QNTokenManager> tokens = std::make_shared<QNTokenManager>(
        std::make_shared<QNKeychainManager>(QNTokenManager::service, secrets), utilities);
    std::shared_ptr<CurlTransport> transport = std::make_shared<CurlTransport>();
    std::shared_ptr<qn::testing::FakeConfig> config =
        std::make_shared<qn::testing::FakeConfig>(syncFolder.string());
    // Empty until SetUp, as are the service, the authenticator and the handler, since they depend
    // on the address of the running server.
    std::shared_ptr<JWTValidator> validator;
    qn::NotificationCenter center;
    std::shared_ptr<QNAPIService> service;
    std::shared_ptr<QNDatabaseManager> db =
        std::make_shared<QNDatabaseManager>(home.root() / "records");
    std::shared_ptr<QNSettingsManager> settings = std::make_shared<QNSettingsManager>(
        std::make_shared<qn::testing::InMemoryKeyValueStore>(), config);
    std::shared_ptr<qn::testing::InMemoryKeyValueStore> sharedConfig =
        std::make_shared<qn::testing::InMemoryKeyValueStore>();
    std::shared_ptr<SyncStandIn> sync = std::make_shared<SyncStandIn>();
    std::shared_ptr<qn::testing::ManualTimers> timers =
        std::make_shared<qn::testing::ManualTimers>();
    // Starts at the real time, so that expiry times of tokens issued by the running server can be
    // compared with it. It moves separately from the timers, so a test has to advance both.
    std::shared_ptr<qn::testing::ManualClock> clock =
        std::make_shared<qn::testing::ManualClock>(qn::Clock::system()->now());
    std::shared_ptr<QNAuthenticator> authenticator;
    std::shared_ptr<QNWebSchemeHandler> handler;
    // Held as long as the fixture, because ending the subscription would stop the views from being
    // recorded.
    qn::Subscription firstSync;
    std::vector<FirstSyncView> firstSyncViews;
};

}  // namespace

TEST_F(SessionEndToEnd, ASignInStoresTheValidatedTokensInTheSecretService) {
    signInThroughCallback(pairFor("alice"));
    EXPECT_TRUE(authenticator->isAuthenticated.get());
    EXPECT_TRUE(secretStoreHas("qnAccessToken"));
    EXPECT_TRUE(secretStoreHas("qnRefreshToken"));
    // createUser is called again only to learn the id, which relies on the same name giving the
    // same user.
    EXPECT_EQ(sharedConfig->stringForKey("QNLastAuthenticatedUserID"),
              server->createUser("alice").userId);
}

TEST_F(SessionEndToEnd, TheTimerRefreshesATokenWithinFiveMinutesOfExpiryOnce) {
    signInThroughCallback(pairFor("alice", 360));
    const auto before = tokens->getRefreshToken();
    EXPECT_EQ(count("POST /api/auth/refresh-token"), 0) << "refreshed with 6 minutes left";
    // 360 s less 70 s leaves 290 s, inside the 300 s limit. The clock has to move before the timer
    // fires, because the check that the timer starts compares the expiry with it.
    clock->advance(70s);
    timers->advance(60s);
    ASSERT_TRUE(until([&] { return tokens->getRefreshToken() != before; }));
    ASSERT_TRUE(until([&] { return !authenticator->isLoading.get(); }));
    // The new pair is far from its expiry, so a second tick must not refresh again. The 300 ms
    // that follow give a wrong request time to reach the server's counter.
    timers->advance(60s);
    qn::MainQueue::runUntil([] { return false; }, 300ms);
    EXPECT_EQ(count("POST /api/auth/refresh-token"), 1);
    EXPECT_TRUE(authenticator->isAuthenticated.get());
    EXPECT_TRUE(secretStoreHas("qnRefreshToken"));
}

TEST_F(SessionEndToEnd, SignOutRevokesOnTheServerClearsTheSecretServiceAndKeepsTheRecords) {
    const auto pair = pairFor("alice");
    signInThroughCallback(pair);
    qn::testing::writeFile(syncFolder / "notes.txt", "alice's notes");
    addRecord("notes.txt", "7a1d5b4e0f9c3b2a1d5b4e0f9c3b2a1d");
    bool done = false;
    authenticator->logout([&] { done = true; });
    ASSERT_TRUE(until([&] { return done; }));
    EXPECT_FALSE(authenticator->isAuthenticated.get());
    EXPECT_EQ(sync->stops, 1);
    EXPECT_EQ(count("POST /api/auth/logout"), 1);
    // The pair from before the sign-out is sent again straight to the server. Its answer proves
    // that the token was revoked there and not merely deleted locally.
    const auto reuse = control(HTTPMethod::POST, "/api/auth/refresh-token",
                               {{"refresh_token", pair["refresh_token"]}});
    EXPECT_EQ(reuse.value("error", ""), "Refresh token has been revoked");
    EXPECT_FALSE(secretStoreHas("qnAccessToken"));
    EXPECT_FALSE(secretStoreHas("qnRefreshToken"));
    // Record and file both stay, so the same user can go on from here at the next sign-in.
    EXPECT_EQ(db->getAllFiles().size(), 1u);
    EXPECT_EQ(visibleItems(syncFolder), std::vector<std::string>{"notes.txt"});
}

TEST_F(SessionEndToEnd, ARefusedRefreshTokenLeavesNoTokenForTheNextStart) {
    const auto pair = pairFor("alice");
    signInThroughCallback(pair);
    // Using the refresh token elsewhere rotates it: the one stored is revoked.
    control(HTTPMethod::POST, "/api/auth/refresh-token",
            {{"refresh_token", pair["refresh_token"]}});
    std::optional<QNResult<std::string>> answer;
    authenticator->refreshAccessToken([&](const QNResult<std::string>& r) { answer = r; });
    ASSERT_TRUE(until([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->error().code(), 401);
    // The caller may get its answer before the sign-out that follows has emptied the store, so the
    // removal is waited for on its own.
    ASSERT_TRUE(until([&] { return !secretStoreHas("qnRefreshToken"); }));
    EXPECT_FALSE(secretStoreHas("qnAccessToken"));
    EXPECT_FALSE(authenticator->isAuthenticated.get());
}

TEST_F(SessionEndToEnd, ASecondUserFindsTheFirstUsersFilesArchivedBeforeAnySync) {
    signInThroughCallback(pairFor("alice"));
    qn::testing::writeFile(syncFolder / "alice-report.txt", "alice's report");
    addRecord("alice-report.txt", "7a1d5b4e0f9c3b2a1d5b4e0f9c3b2a1d");
    // Only the folder gets a record, not the file in it, so the archive also has to carry along
    // content that the database does not list.
    qn::testing::writeFile(syncFolder / "photos/beach.jpg", "jpeg");
    addRecord("photos", "DIR");
    bool signedOut = false;
    authenticator->logout([&] { signedOut = true; });
    ASSERT_TRUE(until([&] { return signedOut; }));

    signInThroughCallback(pairFor("bob"));
    // One view for alice and one for bob, so back() is the state bob's first sync would meet.
    ASSERT_EQ(firstSyncViews.size(), 2u);
    const auto& view = firstSyncViews.back();
    EXPECT_TRUE(view.visibleItems.empty()) << "the first sync would meet alice's files";
    EXPECT_EQ(view.records, 0u) << "the first sync would pair alice's records with bob's cloud";
    EXPECT_TRUE(view.reconcile);
    // The stored id has moved on to bob, so a later sign-in is compared with him and no longer
    // with alice.
    EXPECT_EQ(sharedConfig->stringForKey("QNLastAuthenticatedUserID"),
              server->createUser("bob").userId);
    const auto root = documents / ".CofferAgent_Backups";
    // Exactly one archive: neither alice's first sign-in nor her sign-out may have made one. It
    // also guarantees an entry for the iterator below to read.
    ASSERT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
    const auto archive = fs::directory_iterator(root)->path();
    EXPECT_TRUE(archive.filename().string().starts_with("UserSwitch_"));
    // Contents are compared as well as names, and the second file shows that subfolders keep their
    // structure in the archive.
    EXPECT_EQ(qn::testing::readFile(archive / "alice-report.txt"), "alice's report");
    EXPECT_EQ(qn::testing::readFile(archive / "photos/beach.jpg"), "jpeg");
}
