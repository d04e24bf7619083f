/*
 * Puts requests to the agent in one queue and serves them in arrival order. Each public request
 * becomes a pair of closures, one that serves it and one that refuses it. enqueue() stores the
 * pair, and serveNext() runs the front one while the phase is started and no delete is running.
 * serveDelete() sets busy_, works on a worker and posts back to the main queue, where the reply is
 * given and the queue resumes.
 */
#include "shell_ui/requests/QNAgentRequests.h"

#include "core/logging/QNLogger.h"
#include "platform/MainQueue.h"
#include "platform/Tasks.h"

std::shared_ptr<QNAgentRequests> QNAgentRequests::create(Handlers handlers) {
    if (!handlers.startWorker) {
        handlers.startWorker = [](std::function<void()> body) {
            qn::startTask([body = std::move(body)](std::stop_token) { body(); });
        };
    }
    return std::shared_ptr<QNAgentRequests>(new QNAgentRequests(std::move(handlers)));
}

QNAgentRequests::QNAgentRequests(Handlers handlers) : handlers_(std::move(handlers)) {}

void QNAgentRequests::triggerSync(Reply reply) {
    enqueue({[this, reply] {
                 QNLogger::info("Received a sync request from the file manager.");
                 handlers_.sync();
                 reply(std::nullopt);
             },
             [reply] { reply(QNRequestRefusal::notStarted); }});
}

void QNAgentRequests::activate(Reply reply) {
    enqueue({[this, reply] {
                 handlers_.activate();
                 reply(std::nullopt);
             },
             [reply] { reply(QNRequestRefusal::notStarted); }});
}

void QNAgentRequests::deleteFiles(std::vector<std::string> paths, DeleteReply reply) {
    enqueue({[this, paths, reply] { serveDelete(paths, reply); },
             [reply] { reply(QNRequestRefusal::notStarted); }});
}

void QNAgentRequests::markStarted() {
    if (phase_ != Phase::starting)
        return;
    phase_ = Phase::started;
    serveNext();
}

void QNAgentRequests::abandon() {
    phase_ = Phase::abandoned;
    // The phase is already abandoned and the queue emptied before the first refusal, so a reply
    // that makes a new request gets refused at once and cannot disturb this loop.
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& request : waiting)
        request.refuse();
}

void QNAgentRequests::enqueue(Request request) {
    if (phase_ == Phase::abandoned) {
        request.refuse();
        return;
    }
    waiting_.push_back(std::move(request));
    serveNext();
}

void QNAgentRequests::serveNext() {
    while (phase_ == Phase::started && !busy_ && !waiting_.empty()) {
        // Taken off the queue before it is served: a reply may enqueue again and re-enter this
        // method, which would otherwise serve the same request twice.
        Request request = std::move(waiting_.front());
        waiting_.pop_front();
        request.serve();
    }
}

void QNAgentRequests::serveDelete(std::vector<std::string> paths, DeleteReply reply) {
    // Set before the worker starts, so that the loop in serveNext() ends once serve() returns.
    busy_ = true;
    handlers_.startWorker(
        [self = shared_from_this(), paths = std::move(paths), reply = std::move(reply)]() mutable {
            auto outcome = self->handlers_.deleteFiles(paths);
            qn::MainQueue::post([self, outcome, reply = std::move(reply)] {
                self->busy_ = false;
                if (outcome) {
                    reply(*outcome);
                    QNLogger::info("Triggering sync after deletion...");
                    self->handlers_.sync();
                } else {
                    reply(QNRequestRefusal::noDeletePaths);
                }
                self->serveNext();
            });
        });
}
