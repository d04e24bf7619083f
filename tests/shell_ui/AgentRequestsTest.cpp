/*
 * Drives a QNAgentRequests object through recording handlers and checks the order in which calls
 * are served, answered or refused. Handlers and replies append to the same list of strings, so one
 * comparison covers both what ran and when. Bodies handed to startWorker are parked until the test
 * runs them, which makes the end of a delete an explicit step. Calls wait until markStarted(), or
 * are refused by abandon().
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>

#include "platform/MainQueue.h"
#include "shell_ui/requests/QNAgentRequests.h"
#include "support/LogCapture.h"

namespace {

using namespace std::chrono_literals;

// Requests with handlers that record what ran; the worker runs only when
// the test lets it.
struct Requests {
    qn::testing::LogCapture log;
    std::vector<std::string> events;
    std::deque<std::function<void()>> workers;
    // What the deleteFiles handler returns. An empty value means that no path was inside the
    // folder, and reaches the caller as noDeletePaths.
    std::optional<QNDeleteOutcome> deleteOutcome = QNDeleteOutcome{1, 1};
    // The handlers capture this, so a Requests must stay where it was built.
    std::shared_ptr<QNAgentRequests> requests = QNAgentRequests::create({
        .sync = [this] { events.push_back("sync"); },
        .activate = [this] { events.push_back("activate"); },
        .deleteFiles =
            [this](const std::vector<std::string>& paths) {
                // Needs at least one path, since front() on an empty vector is undefined.
                events.push_back("delete " + paths.front());
                return deleteOutcome;
            },
        .startWorker = [this](std::function<void()> body) { workers.push_back(std::move(body)); },
    });

    QNAgentRequests::Reply reply(const std::string& name) {
        return [this, name](std::optional<QNRequestRefusal> refusal) {
            events.push_back(name + (refusal ? " refused" : " answered"));
        };
    }
    QNAgentRequests::DeleteReply deleteReply() {
        return [this](std::variant<QNDeleteOutcome, QNRequestRefusal> outcome) {
            if (const auto* counts = std::get_if<QNDeleteOutcome>(&outcome)) {
                events.push_back("delete answered " + std::to_string(counts->deleted) + "/" +
                                 std::to_string(counts->received));
            } else {
                events.push_back(std::get<QNRequestRefusal>(outcome) ==
                                         QNRequestRefusal::noDeletePaths
                                     ? "delete refused: no paths"
                                     : "delete refused: not started");
            }
        };
    }
    // Runs the worker's body and the main-queue work it posts.
    void finishWorker() {
        ASSERT_FALSE(workers.empty());
        // Taken out before it runs, because answering this delete can start the next one, which
        // pushes onto the same deque.
        auto body = std::move(workers.front());
        workers.pop_front();
        bool done = false;
        body();
        // The marker is queued behind what the body posted, so once it has run the answer has been
        // delivered.
        qn::MainQueue::post([&done] { done = true; });
        qn::MainQueue::runUntil([&done] { return done; }, 5s);
    }
};

TEST(AgentRequests, CallsBeforeStartUpWaitAndAreServedInOrder) {
    Requests r;
    r.requests->triggerSync(r.reply("sync"));
    r.requests->deleteFiles({"/f/a"}, r.deleteReply());
    r.requests->activate(r.reply("activate"));
    EXPECT_TRUE(r.events.empty());

    r.requests->markStarted();
    // The delete holds everything behind it until it has been answered.
    EXPECT_EQ(r.events, (std::vector<std::string>{"sync", "sync answered"}));
    r.finishWorker();
    // The second "sync" is the one a successful delete triggers by itself; it runs ahead of the
    // activate that was already waiting.
    EXPECT_EQ(r.events, (std::vector<std::string>{"sync", "sync answered", "delete /f/a",
                                                  "delete answered 1/1", "sync", "activate",
                                                  "activate answered"}));
    EXPECT_TRUE(r.log.contains("[INFO] Triggering sync after deletion..."));
}

TEST(AgentRequests, DeletesRunOneAtATime) {
    Requests r;
    r.requests->markStarted();
    r.requests->deleteFiles({"/f/one"}, r.deleteReply());
    r.requests->deleteFiles({"/f/two"}, r.deleteReply());
    EXPECT_EQ(r.workers.size(), 1u);
    r.finishWorker();
    // Still one: the first body was popped and its answer let the second delete start.
    EXPECT_EQ(r.workers.size(), 1u);
    r.finishWorker();
    EXPECT_EQ(r.events, (std::vector<std::string>{"delete /f/one", "delete answered 1/1", "sync",
                                                  "delete /f/two", "delete answered 1/1", "sync"}));
}

TEST(AgentRequests, NoPathsInsideIsRefusedWithoutASync) {
    Requests r;
    r.deleteOutcome = std::nullopt;
    r.requests->markStarted();
    r.requests->deleteFiles({"/elsewhere"}, r.deleteReply());
    r.finishWorker();
    // The list is compared whole, so a trailing "sync" after the refusal would fail here.
    EXPECT_EQ(r.events,
              (std::vector<std::string>{"delete /elsewhere", "delete refused: no paths"}));
}

TEST(AgentRequests, AStartUpThatEndsRefusesWaitingAndLaterCalls) {
    Requests r;
    r.requests->triggerSync(r.reply("sync"));
    r.requests->deleteFiles({"/f/a"}, r.deleteReply());
    r.requests->abandon();
    r.requests->activate(r.reply("activate"));
    // Starting after abandon() changes nothing: the refused calls are not revived and no worker is
    // started.
    r.requests->markStarted();
    EXPECT_EQ(r.events, (std::vector<std::string>{"sync refused", "delete refused: not started",
                                                  "activate refused"}));
    EXPECT_TRUE(r.workers.empty());
}

}  // namespace
