/*
 * Stands in for the session, sync engine, dialogs, tray and settings window that the shell's logic
 * talks to, so a test can drive that logic without a desktop. A test sets the public fields as the
 * answers it wants, runs the code, then reads the recorded calls, windows or menu. Callbacks run
 * synchronously on the thread that triggers them, and nothing here locks.
 */
#pragma once

#include <map>
#include <string>
#include <vector>

#include "shell_ui/app/QNShellPorts.h"
#include "shell_ui/menu/QNMenuBarController.h"
#include "shell_ui/texts/QNTexts.h"

namespace qn::testing {

// Texts that show their key, with the format keys holding a placeholder, so
// a test reads which key and which argument made a line.
inline QNTexts keyTexts() {
    return QNTexts([](const std::string& key) {
        static const std::map<std::string, std::string> formats{
            {"menu.status", "menu.status(%@)"},
            {"menu.status.cloudCheck", "menu.status.cloudCheck(%d)"},
            {"menu.status.deletionsAwaiting", "menu.status.deletionsAwaiting(%d)"},
            {"menu.status.error", "menu.status.error(%@)"},
        };
        // A key outside the table comes back unchanged, so "menu.quit" shows as itself, while
        // "menu.status.cloudCheck" with the argument 3 shows as "menu.status.cloudCheck(3)".
        const auto it = formats.find(key);
        return it == formats.end() ? key : it->second;
    });
}

class FakeSession final : public QNShellSession {
  public:
    qn::Published<bool> authenticated{false};
    qn::Published<QNBackendState> backend{QNBackendState{}, true};
    bool userInitiatedLogout = false;
    bool loginWindowVisible = false;
    bool hasToken = false;
    int activations = 0;
    std::vector<std::string> calls;

    qn::Published<bool>& isAuthenticated() override { return authenticated; }
    qn::Published<QNBackendState>& backendState() override { return backend; }
    bool didUserInitiateLogout() const override { return userInitiatedLogout; }
    void setDidUserInitiateLogout(bool value) override { userInitiatedLogout = value; }
    bool isLoginWindowVisible() const override { return loginWindowVisible; }
    void focusLoginWindow() override { calls.push_back("focusLoginWindow"); }
    void startWebViewLogin() override { calls.push_back("startWebViewLogin"); }
    void logout() override {
        calls.push_back("logout");
        // The flag goes up before the change is published, so code reacting to the change can
        // already tell the user's own logout from a lost session.
        userInitiatedLogout = true;
        authenticated.set(false);
    }
    bool hasStoredAccessToken() override { return hasToken; }
    void applicationDidBecomeActive() override { ++activations; }
};

class FakeSync final : public QNShellSync {
  public:
    QNSyncStatus status;
    int64_t pending = 0;
    int64_t awaitingAnswer = 0;
    std::vector<std::string> calls;
    std::vector<std::function<void()>> observers;
    // Runs inside stopAllOperations (on the caller's thread) when set.
    std::function<void()> whileStopping;

    void sync() override { calls.push_back("sync"); }
    void resume() override { calls.push_back("resume"); }
    void stopAllOperations() override {
        calls.push_back("stopAllOperations");
        if (whileStopping)
            whileStopping();
    }
    QNSyncStatus syncStatus() const override { return status; }
    int64_t pendingFilesCount() const override { return pending; }
    int64_t deletionsAwaitingAnswer() const override { return awaitingAnswer; }
    // The observer stays registered as long as this fake lives, because the returned subscription
    // is not tied to it. What the callback captures must outlive the last publish.
    qn::Subscription subscribeToChanges(std::function<void()> changed) override {
        observers.push_back(std::move(changed));
        return {};
    }
    // Both values are stored before the observers run, so one that reads back sees the new state.
    // Leaving out the second argument resets the pending count to 0, and awaitingAnswer keeps its
    // value. An observer must not subscribe another during the loop, as growing the vector would
    // invalidate the iteration.
    void publish(QNSyncStatus newStatus, int64_t newPending = 0) {
        status = std::move(newStatus);
        pending = newPending;
        for (const auto& observer : observers)
            observer();
    }
};

class FakeDialogs final : public QNShellDialogs {
  public:
    bool eulaAnswer = true;
    bool signOutAnswer = false;
    bool answerSignIn = false;
    // Runs while the sign-in prompt is "open".
    std::function<void()> whilePromptOpen;
    std::vector<std::string> shown;

    void showAlreadyRunning() override { shown.push_back("alreadyRunning"); }
    bool showEula() override {
        shown.push_back("eula");
        return eulaAnswer;
    }
    void showSignInDiscovery(std::function<void()> onSignIn) override {
        shown.push_back("signIn");
        // The hook runs before the answer is read, so it can change the session, or even
        // answerSignIn, as if the prompt were still waiting.
        if (whilePromptOpen)
            whilePromptOpen();
        if (answerSignIn)
            onSignIn();
    }
    bool confirmSignOut() override {
        shown.push_back("signOut");
        return signOutAnswer;
    }
};

class FakeTray final : public QNTrayView {
  public:
    std::string icon;
    std::vector<QNMenuEntry> menu;
    void setIcon(const std::string& name) override { icon = name; }
    void setMenu(const std::vector<QNMenuEntry>& entries) override { menu = entries; }
};

class FakeSettingsWindow final : public QNSettingsWindowHost {
  public:
    bool open = false;
    int builds = 0;
    std::function<void()> onClosed;
    bool isOpen() const override { return open; }
    void show(std::function<void()> closed) override {
        // Showing an open window counts no new build and drops the new callback; the one from the
        // first show stays.
        if (!open) {
            ++builds;
            onClosed = std::move(closed);
        }
        open = true;
    }
    void close() {
        open = false;
        // The callback is taken out before it is called, with open already false, so it may show
        // the window again and store a new callback. A second close calls nothing.
        if (auto closed = std::exchange(onClosed, nullptr))
            closed();
    }
};

}  // namespace qn::testing
