/*
 * Checks that a transport wrapped by qnObservingReachability reports after each exchange whether
 * the back end answered. The wrapper passes request and result through unchanged and updates the
 * shared state on the side. What counts is whether a response arrived, not its status or a later
 * error.
 */
#include <gtest/gtest.h>

#include "service_client/QNBackendReachability.h"
#include "support/FakeHttpTransport.h"
#include "support/MainLoopPump.h"

using namespace qn::testing;

namespace {

HttpResult answeredThenFailed() {
    // A response arrived, then the exchange failed (a refused redirect, a
    // broken body): the back end did answer.
    HttpResult result = FakeHttpTransport::respond(302);
    result.transportError = "Redirect refused";
    return result;
}

TEST(BackendReachability, TheLastExchangeTellsWhetherTheBackEndAnswers) {
    const struct {
        const char* name;
        std::string url;
        HttpResult result;
        // An empty value means the back end answers; otherwise it holds the scheme, host and port
        // of the failed request, without path or query.
        QNBackendState expected;
    } cases[] = {
        {"no answer at all",
         "http://127.0.0.1:8080/api/documents?offset=0",
         FakeHttpTransport::fail("Couldn't connect to server"),
         {false, "http://127.0.0.1:8080"}},
        {"any answer, even an error status",
         "https://coffer.example/api/usage",
         FakeHttpTransport::respond(500),
         {}},
        {"a time-out on another address",
         "https://other.example:9443",
         FakeHttpTransport::fail("Timeout was reached"),
         {false, "https://other.example:9443"}},
        {"an answer that failed after it arrived",
         "https://coffer.example/a",
         answeredThenFailed(),
         {}},
    };
    // Shared by all rows, so their order matters: each answer has to clear the failure left by the
    // row before.
    QNBackendReachability reachability;
    auto inner = std::make_shared<FakeHttpTransport>();
    auto transport = qnObservingReachability(inner, reachability);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inner->enqueue(c.result);
        HttpRequest request;
        request.url = c.url;
        const HttpResult passed = transport->perform(request);
        EXPECT_EQ(passed.transportError, c.result.transportError);
        EXPECT_EQ(inner->requests().back().url, c.url);
        // The main queue is run until the state matches, since the change may be delivered through
        // it.
        EXPECT_TRUE(pumpMainQueueUntil([&] { return reachability.state().get() == c.expected; }));
    }
}

}  // namespace
