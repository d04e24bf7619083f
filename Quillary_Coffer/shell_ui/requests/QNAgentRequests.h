#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell_ui/requests/QNDeleteRequest.h"

// Why a request was not served.
enum class QNRequestRefusal {
    notStarted,     // the agent's start-up ended before it could serve requests
    noDeletePaths,  // a delete request without a path inside the sync folder
};

// The requests other processes make of the agent (the file manager's sync and
// delete items, a second launch's activation), served in arrival order.
//
// Requests that arrive before the agent has started wait, in order, until
// markStarted(); abandon() answers them (and every later one) notStarted.
// A delete runs on a worker, and the requests behind it wait until it has
// been answered; sync and activation are handled on the main queue. Every
// reply runs on the main queue, after the request was handled.
//
// Thread safety: main queue only. Owned by a std::shared_ptr (create());
// work on a worker holds it strongly until it has come back.
class QNAgentRequests : public std::enable_shared_from_this<QNAgentRequests> {
  public:
    struct Handlers {
        // Main queue: start a full sync (returns at once).
        std::function<void()> sync{};
        // Main queue: show the agent's window.
        std::function<void()> activate{};
        // Worker: delete the items (QNDeleteRequestHandler::handle).
        std::function<std::optional<QNDeleteOutcome>(const std::vector<std::string>&)>
            deleteFiles{};
        // Starts `body` on a worker (qn::startTask when absent).
        std::function<void(std::function<void()> body)> startWorker{};
    };
    using Reply = std::function<void(std::optional<QNRequestRefusal>)>;
    using DeleteReply = std::function<void(std::variant<QNDeleteOutcome, QNRequestRefusal>)>;

    static std::shared_ptr<QNAgentRequests> create(Handlers handlers);

    void triggerSync(Reply reply);
    void activate(Reply reply);
    void deleteFiles(std::vector<std::string> paths, DeleteReply reply);

    // Serves the waiting requests, then every later one as it comes.
    void markStarted();
    // Answers the waiting and every later request notStarted.
    void abandon();

  private:
    enum class Phase { starting, started, abandoned };
    struct Request {
        std::function<void()> serve;
        std::function<void()> refuse;
    };

    explicit QNAgentRequests(Handlers handlers);
    void enqueue(Request request);
    void serveNext();
    void serveDelete(std::vector<std::string> paths, DeleteReply reply);

    Handlers handlers_;
    Phase phase_ = Phase::starting;
    std::deque<Request> waiting_;
    bool busy_ = false;  // a delete runs on a worker
};
