// Fakes around a QNAuthenticator: every collaborator records what it was
// asked into one shared list of events, so that tests can check the order
// of steps across threads.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "session/QNAuthenticator.h"
#include "support/FakeTokenManager.h"
#include "support/InMemoryKeyValueStore.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/ManualTimers.h"
#include "support/StubAPIService.h"
#include "support/TestSigningKey.h"

namespace qn::testing {

// An event list written from any thread.
class Events {
  public:
    void add(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    // Returns a copy made under the lock. contains and indexOf search such a copy, so events added
    // meanwhile are not seen.
    std::vector<std::string> all() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool contains(const std::string& event) const {
        const auto list = all();
        return std::find(list.begin(), list.end(), event) != list.end();
    }
    // Position of the first `event`, or -1.
    int indexOf(const std::string& event) const {
        // An absent event gives -1, which is less than any real position, so a test that compares
        // two positions must also know that both events are there.
        const auto list = all();
        const auto it = std::find(list.begin(), list.end(), event);
        return it == list.end() ? -1 : static_cast<int>(it - list.begin());
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// Holds a worker until the test opens it.
class Gate {
  public:
    // The count rises before the block and is never lowered, so a test can poll waiting() until a
    // worker has arrived. The predicate also covers a gate opened earlier: once open it stays
    // open, and later callers pass straight through.
    void wait() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        cv_.wait(lock, [&] { return open_; });
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }
    int waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
    int waiting_ = 0;
};

// An unsigned JWT whose payload holds `sub` (or no "sub" when empty).
inline std::string tokenFor(const std::string& sub, const std::string& salt = "") {
    // The salt makes two tokens of the same user differ.
    nlohmann::json payload = {{"salt", salt}};
    if (!sub.empty())
        payload["sub"] = sub;
    return base64URL(R"({"alg":"none"})") + "." + base64URL(payload.dump()) + ".sig";
}

// The token store, recording stores and clears.
class RecordingTokens final : public QNTokenManagerProtocol {
  public:
    RecordingTokens(Events& events, std::shared_ptr<qn::Clock> clock)
        : events_(events), store_(std::make_shared<FakeTokenManager>(std::move(clock))) {}

    // Direct access to the inner store. Changes made through it add no event and its expiry reads
    // are not counted, which lets the fixture set up tokens unnoticed.
    std::shared_ptr<FakeTokenManager> store() const { return store_; }

    std::optional<std::string> getAccessToken() override { return store_->getAccessToken(); }
    std::optional<std::string> getRefreshToken() override { return store_->getRefreshToken(); }
    std::optional<qn::TimePoint> getExpiryDate() override {
        // The value is read before the counter goes up, so whoever sees the higher count knows
        // this read can no longer pick up a later expiry.
        auto expiry = store_->getExpiryDate();
        ++expiryReads;
        return expiry;
    }
    std::atomic<int> expiryReads{0};
    void storeTokens(const QNToken& token) override {
        // Store first, then record: once the event is visible, the tokens are in place.
        store_->storeTokens(token);
        events_.add("tokens stored");
    }
    void clearTokens() override {
        store_->clearTokens();
        events_.add("tokens cleared");
    }

  private:
    Events& events_;
    std::shared_ptr<FakeTokenManager> store_;
};

// The service client: refresh outcomes are scripted (nullopt: success, which
// stores a fresh pair), and an armed gate holds the refresh on the network.
class ScriptedService final : public StubAPIService {
  public:
    ScriptedService(Events& events, std::shared_ptr<FakeTokenManager> tokens)
        : events_(events), tokens_(std::move(tokens)) {}

    // One entry is used up per refresh, from the front. When the queue is empty a refresh
    // succeeds.
    std::deque<std::optional<QNError>> refreshOutcomes;
    std::shared_ptr<Gate> refreshGate;
    std::atomic<int> refreshes{0};
    bool logoutFails = false;

    void refreshToken() override {
        // Counted and recorded before the gate, so a test can see the request while it is still
        // held.
        ++refreshes;
        events_.add("refresh request");
        if (refreshGate)
            refreshGate->wait();
        std::optional<QNError> outcome;
        {
            // The outcome is taken after the gate, so a held refresh gets whatever is in front
            // once the gate has opened.
            std::lock_guard lock(mutex_);
            if (!refreshOutcomes.empty()) {
                outcome = refreshOutcomes.front();
                refreshOutcomes.pop_front();
            }
        }
        if (outcome)
            throw *outcome;
        // In the fixture this is the inner store, so a successful refresh shows up as "refresh
        // request" but not as "tokens stored".
        tokens_->storeTokens({"refreshed-access", "refreshed-refresh", 3600, "Bearer"});
    }
    void logout() override {
        // Recorded before the failure, so the attempt is visible either way.
        events_.add("server logout");
        if (logoutFails)
            throw QNError("TransportError", -1004, "Could not connect to the server.");
    }

  private:
    Events& events_;
    std::shared_ptr<FakeTokenManager> tokens_;
    std::mutex mutex_;
};

class FakeUserSwitch final : public QNUserSwitchPreparing {
  public:
    explicit FakeUserSwitch(Events& events) : events_(events) {}
    std::optional<std::string> problem;
    std::shared_ptr<Gate> gate;
    std::atomic<int> runs{0};

    // Like the refresh, a run is counted and recorded before the gate can hold it. The problem is
    // read last, so a test can set it until the gate opens.
    std::optional<std::string> prepareForNewUser() override {
        ++runs;
        events_.add("prepare user switch");
        if (gate)
            gate->wait();
        return problem;
    }

  private:
    Events& events_;
};

class FakeSyncStopper final : public QNSyncStopping {
  public:
    explicit FakeSyncStopper(Events& events) : events_(events) {}
    void stopAllOperations() override { events_.add("stop all sync operations"); }

  private:
    Events& events_;
};

class FakeWakeMonitor final : public QNWakeMonitor {
  public:
    // Each observer gets its own id, and the callback handed to the Subscription erases that
    // entry. It captures this, so the monitor must still exist when it runs.
    qn::Subscription observeWake(std::function<void()> onWake) override {
        const int id = nextId_++;
        observers_[id] = std::move(onWake);
        return qn::Subscription([this, id] { observers_.erase(id); });
    }
    void wake() {
        // Works on a copy, since an observer may subscribe or unsubscribe while being called and
        // so change the map. One removed during the round is still called.
        auto current = observers_;
        for (auto& [id, observer] : current)
            observer();
    }
    size_t observers() const { return observers_.size(); }

  private:
    int nextId_ = 0;
    std::map<int, std::function<void()>> observers_;
};

class FakeLoginWindow final : public QNLoginWindowControllerProtocol {
  public:
    explicit FakeLoginWindow(Events& events) : events_(events) {}
    bool visible = false;
    bool closed = false;
    std::vector<std::string> errors;

    bool hasWindow() const override { return true; }
    // Nothing here resets closed, so a closed window stays invisible even if it is shown again.
    bool isWindowVisible() const override { return visible && !closed; }
    void showWindow() override {
        visible = true;
        events_.add("window shown");
    }
    void focusWindow() override { events_.add("window focused"); }
    void close() override {
        closed = true;
        events_.add("window closed");
    }
    void showError(const std::string& message) override { errors.push_back(message); }

  private:
    Events& events_;
};

class FakePresenter final : public QNLoginWindowPresenter {
  public:
    explicit FakePresenter(Events& events) : events_(events) {}
    std::vector<std::shared_ptr<FakeLoginWindow>> windows;
    std::weak_ptr<QNWebSchemeHandlerDelegate> delegate;

    std::shared_ptr<QNLoginWindowControllerProtocol> createLoginWindow(
        std::weak_ptr<QNWebSchemeHandlerDelegate> loginDelegate) override {
        delegate = std::move(loginDelegate);
        windows.push_back(std::make_shared<FakeLoginWindow>(events_));
        events_.add("window created");
        return windows.back();
    }
    // The done callback runs inside the call, with no trip through the main queue, so what it
    // records comes right after this event.
    void clearWebViewSession(std::function<void()> done) override {
        events_.add("website data cleared");
        done();
    }
    void clearCookies(std::function<void()> done) override {
        events_.add("cookies cleared");
        done();
    }

  private:
    Events& events_;
};

// An authenticator on fakes, with a signed-in or signed-out start.
struct AuthenticatorFixture {
    // The order of the members matters. Several fakes hold a reference to events, the service
    // needs the inner store of tokens, and make() hands the fakes and the address of center to the
    // authenticator, so each must be built before its user. Destruction runs the other way round.
    Events events;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<RecordingTokens> tokens = std::make_shared<RecordingTokens>(events, clock);
    std::shared_ptr<ScriptedService> service =
        std::make_shared<ScriptedService>(events, tokens->store());
    std::shared_ptr<InMemoryKeyValueStore> config = std::make_shared<InMemoryKeyValueStore>();
    std::shared_ptr<FakeUserSwitch> userSwitch = std::make_shared<FakeUserSwitch>(events);
    std::shared_ptr<FakeSyncStopper> syncStopper = std::make_shared<FakeSyncStopper>(events);
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::shared_ptr<FakeWakeMonitor> wake = std::make_shared<FakeWakeMonitor>();
    std::shared_ptr<FakePresenter> presenter = std::make_shared<FakePresenter>(events);
    qn::NotificationCenter center;
    std::shared_ptr<QNAuthenticator> authenticator = make();
    // Declared after the authenticator, so both subscriptions are dropped before it and before
    // events.
    Subscription publications = authenticator->isAuthenticated.subscribe(
        [this](bool on) { events.add(on ? "published signed in" : "published signed out"); },
        false);
    Subscription statusChanges =
        center.addObserver("com.qnsyncapp.authStatusChanged",
                           [this](const Notification&) { events.add("authStatusChanged"); });

    ~AuthenticatorFixture() {
        // Work still on a worker refers to this fixture's fakes: let it end.
        if (service->refreshGate)
            service->refreshGate->open();
        if (userSwitch->gate)
            userSwitch->gate->open();
        drain();
    }

    // Can be called again for a second authenticator on the same fakes, which then starts from the
    // tokens and the last user the first one left behind.
    std::shared_ptr<QNAuthenticator> make() {
        QNAuthenticatorDependencies deps;
        deps.tokenManager = tokens;
        deps.apiService = service;
        deps.sharedConfig = config;
        deps.userSwitch = userSwitch;
        deps.syncStopper = syncStopper;
        deps.timers = timers;
        deps.wakeMonitor = wake;
        deps.clock = clock;
        deps.notificationCenter = &center;
        auto made = QNAuthenticator::create(std::move(deps));
        made->setLoginWindowPresenter(presenter);
        return made;
    }

    // Tokens of `user` stored and signed in; then the access token's expiry
    // is moved to `secondsLeft` from now (without a check, so no refresh
    // starts before the test is ready for it).
    void signIn(const std::string& user, double secondsLeft = 3600) {
        // Takes fractions and negative values too: -1 gives an expiry one second in the past.
        const auto expiry = [&](double seconds) {
            return clock->now() + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::duration<double>(seconds));
        };
        // A full hour at first, so that the checks below find a token far from its end whatever
        // secondsLeft is.
        tokens->store()->set(tokenFor(user), "refresh-" + user, expiry(3600));
        // Matches the sub of the token above, so the stored user and the token agree.
        config->set(qn::PlistValue(user), QNAuthenticator::lastUserIdKey);
        // Taken before the check because the counter runs on: with 4 reads so far, the wait below
        // ends at 6.
        const int reads = tokens->expiryReads;
        authenticator->checkAuthenticationStatus();
        EXPECT_TRUE(authenticator->isAuthenticated.get());
        // Both checks a restored session runs (the timer's first one and the
        // status check's own) have read the expiry before it moves.
        EXPECT_TRUE(until([&] { return tokens->expiryReads >= reads + 2; }));
        tokens->store()->set(tokenFor(user), "refresh-" + user, expiry(secondsLeft));
        // Comes last, so that a test's event list starts after the sign-in.
        events.clear();
    }

    std::optional<std::string> lastUser() {
        return config->stringForKey(QNAuthenticator::lastUserIdKey);
    }

    // Runs the main queue until `done` (a generous bound against a hang, not a
    // measurement).
    static bool until(const std::function<bool()>& done) {
        return MainQueue::runUntil(done, std::chrono::seconds(20));
    }
    // Lets posted work run out.
    static void drain() {
        // The condition never holds, so the queue runs for the whole 50 ms.
        MainQueue::runUntil([] { return false; }, std::chrono::milliseconds(50));
    }
};

}  // namespace qn::testing
