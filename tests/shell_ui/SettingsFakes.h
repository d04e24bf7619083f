/*
 * Fakes for what the settings model depends on: session, sync, log files and prompts, plus a
 * settings manager kept in memory. Tests push state in by setting the published members and read
 * commands back from lists of names. Change notifications carry no value, so a subscriber has to
 * read the new state through the getters. Most commands are merely recorded; toggling the pause
 * and clearing the logs also change the fake's own state.
 */
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/config/QNSettingsManager.h"
#include "platform/QNError.h"
#include "shell_ui/settings/QNSettingsPorts.h"
#include "support/FakeConfig.h"
#include "support/InMemoryKeyValueStore.h"

namespace qn::testing {

// Login and logout are only recorded. The signed-in flag stays as the test set it, so a test that
// needs the state to follow a command must change it itself.
class FakeSettingsSession final : public QNSettingsSession {
  public:
    qn::Published<bool> authenticated{false};
    qn::Published<QNBackendState> backend{QNBackendState{}, true};
    bool loginWindowVisible = false;
    std::vector<std::string> calls;

    bool isAuthenticated() const override { return authenticated.get(); }
    QNBackendState backendState() const override { return backend.get(); }
    // Joins two sources under one subscription. The returned object's callback holds both inner
    // subscriptions through shared pointers, which keeps them alive until it runs and resets them
    // together.
    qn::Subscription subscribeToChanges(std::function<void()> changed) override {
        auto a = std::make_shared<qn::Subscription>(
            authenticated.subscribe([changed](const bool&) { changed(); }, false));
        auto b = std::make_shared<qn::Subscription>(
            backend.subscribe([changed](const QNBackendState&) { changed(); }, false));
        return qn::Subscription([a, b] {
            a->reset();
            b->reset();
        });
    }
    bool isLoginWindowVisible() const override { return loginWindowVisible; }
    void focusLoginWindow() override { calls.push_back("focusLoginWindow"); }
    void startWebViewLogin() override { calls.push_back("startWebViewLogin"); }
    void logout() override { calls.push_back("logout"); }
};

// Pausing and the sync status are separate values here: toggling the pause leaves the status
// alone, so a test that needs both to agree sets both.
class FakeSettingsSync final : public QNSettingsSync {
  public:
    qn::Published<QNSyncStatus> status{QNSyncStatus::idle()};
    qn::Published<bool> paused{false};
    qn::Published<int64_t> awaiting{0};
    std::vector<std::string> calls;

    QNSyncStatus syncStatus() const override { return status.get(); }
    bool isPaused() const override { return paused.get(); }
    int64_t deletionsAwaitingAnswer() const override { return awaiting.get(); }
    // As in the session fake, one returned subscription stands for several sources, here status,
    // pause and waiting deletions. A source left out of the reset would keep calling a closed
    // window.
    qn::Subscription subscribeToChanges(std::function<void()> changed) override {
        auto a = std::make_shared<qn::Subscription>(
            status.subscribe([changed](const QNSyncStatus&) { changed(); }, false));
        auto b = std::make_shared<qn::Subscription>(
            paused.subscribe([changed](const bool&) { changed(); }, false));
        auto c = std::make_shared<qn::Subscription>(
            awaiting.subscribe([changed](const int64_t&) { changed(); }, false));
        return qn::Subscription([a, b, c] {
            a->reset();
            b->reset();
            c->reset();
        });
    }
    void sync() override { calls.push_back("sync"); }
    void togglePause() override {
        // The call is listed before the flag changes, so a subscriber that reacts to the change
        // already finds it recorded.
        calls.push_back("togglePause");
        paused.set(!paused.get());
    }
    void stopAllOperations() override { calls.push_back("stopAllOperations"); }
};

// Log files in a folder of the test's own: the folder's entries are the files.
class FakeLogFiles final : public QNSettingsLogFiles {
  public:
    std::optional<std::filesystem::path> folder;
    std::optional<std::filesystem::path> today;
    bool failClearing = false;

    std::optional<std::filesystem::path> currentLogFile() const override { return today; }
    std::optional<std::filesystem::path> logDirectory() const override { return folder; }
    std::optional<std::vector<std::filesystem::path>> allLogFiles() const override {
        // With the error code, a folder that does not exist gives false instead of an exception.
        // No folder yields an empty optional, which differs from the empty list of a folder
        // without files. The order of the files is whatever the directory iteration gives.
        std::error_code error;
        if (!folder || !std::filesystem::is_directory(*folder, error))
            return std::nullopt;
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(*folder))
            files.push_back(entry.path());
        return files;
    }
    void clearAllLogs() override {
        // Thrown before anything is removed, so a failed clearing leaves all the files in place.
        if (failClearing)
            throw QNError("FileError", 13, "Permission denied");
        if (folder) {
            // Only the entries go; the folder itself stays. It should hold plain files, as a
            // subfolder with content would make the removal throw.
            for (const auto& entry : std::filesystem::directory_iterator(*folder))
                std::filesystem::remove(entry.path());
        }
    }
};

// Answers each kind of prompt from its own queue (false when empty) and
// records the order in which they were asked. `during` runs while a prompt
// is up, as the user's nested main loop would.
class FakeSettingsPrompts final : public QNSettingsPrompts {
  public:
    // Answers are used from the front: {false, true} refuses the first prompt of that kind and
    // accepts the second.
    std::deque<bool> signOut, bidirectional, deleteCloudCopy, clearLogs, reset;
    std::vector<std::string> asked;
    std::function<void()> during;

    bool confirmSignOut() override { return answer("signOut", signOut); }
    bool confirmBidirectionalSync() override { return answer("bidirectional", bidirectional); }
    bool confirmDeleteCloudCopy() override { return answer("deleteCloudCopy", deleteCloudCopy); }
    bool confirmClearLogs(int64_t) override { return answer("clearLogs", clearLogs); }
    bool confirmReset() override { return answer("reset", reset); }

  private:
    // The name is recorded before the callback runs and the answer is taken after it, so the
    // callback sees the prompt as already asked and may still queue its answer. An empty queue
    // counts as a refusal, so an unexpected prompt confirms nothing.
    bool answer(const std::string& name, std::deque<bool>& answers) {
        asked.push_back(name);
        if (during)
            during();
        if (answers.empty())
            return false;
        const bool value = answers.front();
        answers.pop_front();
        return value;
    }
};

// Each call builds a new store and configuration, so no setting carries over from one test to the
// next.
inline std::shared_ptr<QNSettingsManager> makeTestSettings() {
    return std::make_shared<QNSettingsManager>(std::make_shared<InMemoryKeyValueStore>(),
                                               std::make_shared<FakeConfig>());
}

}  // namespace qn::testing
