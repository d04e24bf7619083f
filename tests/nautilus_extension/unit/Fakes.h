#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nautilus_extension/AgentConnection.h"
#include "nautilus_extension/DeleteConfirmation.h"
#include "nautilus_extension/ExtensionLog.h"

// Keeps every line the extension logs.
struct LogRecorder {
    std::vector<std::string> lines;

    quillary_sync::ExtensionLog log() {
        return quillary_sync::ExtensionLog(
            [this](quillary_sync::LogLevel, const std::string& line) { lines.push_back(line); });
    }
    bool has(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    size_t countOf(const std::string& line) const {
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }
};

// An agent that records the requests and answers only when the test says so,
// as the real one answers later, on a later turn of the main loop.
struct FakeAgent final : quillary_sync::AgentConnection {
    int syncRequests = 0;
    std::function<void(std::optional<quillary_sync::AgentError>)> pendingSync;
    std::vector<std::vector<std::string>> deleteRequests;
    std::function<void(quillary_sync::DeleteReply)> pendingDelete;

    void triggerSync(std::function<void(std::optional<quillary_sync::AgentError>)> done) override {
        ++syncRequests;
        pendingSync = std::move(done);
    }
    void deleteFiles(std::vector<std::string> paths,
                     std::function<void(quillary_sync::DeleteReply)> done) override {
        deleteRequests.push_back(std::move(paths));
        pendingDelete = std::move(done);
    }
};

// Dialogs the test answers by hand: what was shown, in order, and the answer
// callbacks still open.
struct ScriptedPresenter final : quillary_sync::DeleteConfirmationPresenter {
    std::vector<std::string> shown;  // "confirmation" or "reminder"
    std::function<void(quillary_sync::ConfirmationAnswer)> openConfirmation;
    std::function<void()> openReminder;
    std::optional<quillary_sync::DeleteDialogTexts> lastTexts;

    void showConfirmation(const quillary_sync::DeleteDialogTexts& texts,
                          std::function<void(quillary_sync::ConfirmationAnswer)> done) override {
        shown.push_back("confirmation");
        lastTexts = texts;
        openConfirmation = std::move(done);
    }
    void showReminder(const quillary_sync::DeleteDialogTexts&,
                      std::function<void()> done) override {
        shown.push_back("reminder");
        openReminder = std::move(done);
    }

    void answer(quillary_sync::ConfirmationAnswer answer) {
        auto done = std::exchange(openConfirmation, nullptr);
        ASSERT_TRUE(done) << "no confirmation is open";
        done(answer);
    }
    void dismissReminder() {
        auto done = std::exchange(openReminder, nullptr);
        ASSERT_TRUE(done) << "no reminder is open";
        done();
    }
};
