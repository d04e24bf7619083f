/*
 * Checks how a network request turns an HTTP answer or a transport failure into a value or a
 * QNError, and what it logs on the way. Fixture queues an answer on a fake transport, runs a
 * request against it and hands back the error. Requests that decode a body report the server's
 * message and the parsed JSON, while void requests keep the raw body and use the failure text as
 * their domain. Further tests check that log lines show neither query strings nor tokens, and that
 * callbacks arrive once on the main queue, which the test has to run itself.
 */
#include <gtest/gtest.h>

#include "core/model/ServiceResponses.h"
#include "platform/Dates.h"
#include "service_client/QNNetworkRequest.h"
#include "service_client/ServiceErrors.h"
#include "support/FakeHttpTransport.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/ScopedLogLevel.h"

using namespace std::chrono_literals;
using qn::testing::FakeHttpTransport;

namespace {

struct Fixture {
    std::shared_ptr<FakeHttpTransport> transport = std::make_shared<FakeHttpTransport>();
    std::shared_ptr<qn::testing::ManualClock> clock = std::make_shared<qn::testing::ManualClock>();

    // Each call builds a new request on the same transport and clock, so answers queued on the
    // fixture are there for whichever request runs next.
    QNNetworkRequest request(HTTPMethod method = HTTPMethod::GET) const {
        return QNNetworkRequest("https://coffer.example/api/thing", method, {}, {}, true,
                                {transport, clock});
    }
    // Queues the answer before the request runs, since the request is answered from that queue. If
    // nothing is thrown, the test is marked as failed and a placeholder error is returned, because
    // ADD_FAILURE does not leave the function and the caller still needs a value.
    QNError decodeFailure(HttpResult result) const {
        transport->enqueue(std::move(result));
        try {
            request().performDecoding<TokenAPIResponse>();
        } catch (const QNError& error) {
            return error;
        }
        ADD_FAILURE() << "the request did not fail";
        return QNError("none", 0, "");
    }
    // The counterpart for requests that expect no body. It sends a DELETE, so errors from the two
    // helpers come from different methods as well as different calls.
    QNError voidFailure(HttpResult result) const {
        transport->enqueue(std::move(result));
        try {
            request(HTTPMethod::DELETE).performVoid();
        } catch (const QNError& error) {
            return error;
        }
        ADD_FAILURE() << "the request did not fail";
        return QNError("none", 0, "");
    }
};

HttpResult withRetryAfter(long status, const std::string& value) {
    HTTPHeaders headers;
    headers.set("retry-after", value);
    return FakeHttpTransport::respond(status, "", headers);
}

}  // namespace

TEST(NetworkRequestErrors, DecodingFailuresCarryDomainCodeDescriptionAndDetails) {
    struct Case {
        const char* name;
        HttpResult result;
        const char* domain;
        // Equals the HTTP status when one arrived, even a success status such as 200, and is -1
        // when the transport failed before any status.
        int64_t code;
        std::string description;
        bool hasStatus;
        // True only when the body parsed as a JSON object. The array [1,2] is valid JSON but
        // leaves this false.
        bool hasJson;
    };
    // The description is the "error" text if there is one, even an empty one, then the field
    // errors, then the bare status. Field names get a capital on each word and lower case after
    // it, so "parentId" becomes "Parentid", while the messages stay as sent. The fields come out
    // sorted by key, which puts "file name" first although the body lists it second.
    const Case cases[] = {
        {"plain 404", FakeHttpTransport::respond(404), "APIError", 404, "HTTP status 404", true,
         false},
        {"server message", FakeHttpTransport::respond(500, R"({"error":"Disk full"})"), "APIError",
         500, "Disk full", true, true},
        {"empty server message", FakeHttpTransport::respond(400, R"({"error":""})"), "APIError",
         400, "", true, true},
        {"field errors",
         FakeHttpTransport::respond(
             422, R"({"errors":{"parentId":["is missing","is bad"],"file name":["too LONG"]}})"),
         "APIError", 422, "File Name: too LONG\nParentid: is missing, is bad", true, true},
        {"array body", FakeHttpTransport::respond(400, "[1,2]"), "APIError", 400, "HTTP status 400",
         true, false},
        {"mistyped error member", FakeHttpTransport::respond(409, R"({"error":5,"errors":{}})"),
         "APIError", 409, "HTTP status 409", true, true},
        {"neither member", FakeHttpTransport::respond(409, R"({"message":"x"})"), "APIError", 409,
         "HTTP status 409", true, true},
        {"empty 200", FakeHttpTransport::respond(200), "APIError", 200, "The answer was empty.",
         true, false},
        {"empty 204", FakeHttpTransport::respond(204), "APIError", 204,
         "The server sent no content where a TokenAPIResponse was expected.", true, false},
        {"no network", FakeHttpTransport::fail("Could not connect to server"), "TransportError", -1,
         "Could not connect to server", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const QNError error = f.decodeFailure(c.result);
        EXPECT_EQ(error.domain(), c.domain);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.description(), c.description);
        EXPECT_EQ(error.details().status.has_value(), c.hasStatus);
        if (c.hasStatus) {
            EXPECT_EQ(*error.details().status, c.code);
        }
        EXPECT_EQ(error.details().responseJson.has_value(), c.hasJson);
        // A decoding request leaves the raw bytes empty even when the body could not be parsed;
        // only void requests are expected to fill them.
        EXPECT_FALSE(error.details().responseBytes.has_value());
        EXPECT_FALSE(error.details().retryAfter.has_value());
    }
}

TEST(NetworkRequestErrors, UndecodableSuccessBodiesFailWithTheSuccessStatus) {
    // Three ways to be unreadable: no JSON at all, a required member missing, and a member of the
    // wrong type.
    for (const char* body : {"not json", R"({"access_token":"a"})", R"({"access_token":5})"}) {
        SCOPED_TRACE(body);
        Fixture f;
        const QNError error = f.decodeFailure(FakeHttpTransport::respond(200, body));
        EXPECT_EQ(error.domain(), "APIError");
        EXPECT_EQ(error.code(), 200);
        // Only the start is compared, because the rest describes the particular decoding problem
        // and differs from body to body.
        EXPECT_TRUE(error.description().starts_with("The answer could not be read: "))
            << error.description();
    }
    Fixture f;
    // The unknown member "x" is ignored, so a server may add fields without breaking the decoding.
    f.transport->enqueue(
        FakeHttpTransport::respond(200, R"({"access_token":"a","refresh_token":"r","x":1})"));
    const auto decoded = f.request().performDecoding<TokenAPIResponse>();
    EXPECT_EQ(decoded.accessToken, "a");
    EXPECT_EQ(decoded.refreshToken, "r");
}

TEST(NetworkRequestErrors, RetryAfterIsReadFrom429AnswersOnly) {
    Fixture f;
    // The header dates below are built from the fixture's clock, which the request also uses, so
    // now + 30s means 30 seconds whatever the real time is.
    const auto now = f.clock->now();
    struct Case {
        long status;
        std::string header;
        std::optional<double> decoded;  // performDecoding
        std::optional<double> raw;      // performVoid
    };
    // Plain numbers are passed on unchanged, even -5. A date becomes the seconds left until it,
    // and one already past gives 0 instead of -30, but only decoding requests read dates. A word
    // or a leading blank gives no value, and a 503 is not read at all.
    const Case cases[] = {
        {429, "120", 120.0, 120.0},
        {429, "1.5", 1.5, 1.5},
        {429, "-5", -5.0, -5.0},
        {429, qn::dates::formatHttp(now + 30s), 30.0, std::nullopt},
        {429, qn::dates::formatHttp(now - 30s), 0.0, std::nullopt},
        {429, "soon", std::nullopt, std::nullopt},
        {429, " 12", std::nullopt, std::nullopt},
        {503, "120", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        // Each helper call uses up one answer, so the same answer is built anew for the second
        // request.
        const auto decoded = f.decodeFailure(withRetryAfter(c.status, c.header));
        const auto raw = f.voidFailure(withRetryAfter(c.status, c.header));
        EXPECT_EQ(decoded.details().retryAfter, c.decoded);
        EXPECT_EQ(raw.details().retryAfter, c.raw);
    }
}

TEST(NetworkRequestErrors, VoidRequestsNameTheirErrorAfterTheFailureAndKeepTheRawBody) {
    Fixture f;
    // The server's word "gone" appears in neither domain nor description here. A caller that wants
    // it has to read it from the raw body.
    const auto notFound = f.voidFailure(FakeHttpTransport::respond(404, R"({"error":"gone"})"));
    EXPECT_EQ(notFound.domain(), "HTTP status 404");
    EXPECT_EQ(notFound.description(), "HTTP status 404");
    EXPECT_EQ(notFound.code(), 404);
    EXPECT_EQ(notFound.details().status, 404);
    EXPECT_EQ(notFound.details().responseBytes, R"({"error":"gone"})");
    EXPECT_FALSE(notFound.details().responseJson.has_value());

    const auto offline = f.voidFailure(FakeHttpTransport::fail("Timeout was reached"));
    EXPECT_EQ(offline.domain(), "Timeout was reached");
    EXPECT_EQ(offline.code(), -1);
    EXPECT_FALSE(offline.details().status.has_value());

    // An empty 204 is a success for a void request, while the same answer is an error when a body
    // was to be decoded.
    f.transport->enqueue(FakeHttpTransport::respond(204));
    EXPECT_NO_THROW(f.request(HTTPMethod::DELETE).performVoid());
}

namespace {

// A transfer that broke off after a success status had arrived, with part of
// the body read.
HttpResult cutAfterHeaders(std::string partialBody) {
    HttpResult result = FakeHttpTransport::respond(200, std::move(partialBody));
    // Status and transport error are both set, unlike a plain connection failure, which leaves the
    // error without a status.
    result.transportError = "Operation too slow";
    return result;
}

}  // namespace

// A failed request is logged by its method and path and the failure in plain
// words: the HTTP status with the server's message, or curl's own message
// (never the body of a success status, where tokens travel).
TEST(NetworkRequestErrors, AFailureIsLoggedAsItsRequestAndStatusOr404AsDebug) {
    // The server's message is added after the status when there is one, so the 503 with an empty
    // body ends at the number. The last case carries the start of a token in its partial body, and
    // the expected line must not contain it.
    const std::pair<HttpResult, std::string> cases[] = {
        {FakeHttpTransport::respond(500, R"({"error":"boom"})"),
         "[ERROR] Request failed: GET /api/thing: HTTP status 500: boom"},
        {FakeHttpTransport::respond(503),
         "[ERROR] Request failed: GET /api/thing: HTTP status 503"},
        {FakeHttpTransport::fail("Failed to connect to coffer.example port 443 after 2 ms: "
                                 "Couldn't connect to server"),
         "[ERROR] Request failed: GET /api/thing: Failed to connect to coffer.example port 443 "
         "after 2 ms: Couldn't connect to server"},
        {FakeHttpTransport::respond(404), "[DEBUG] Request returned 404: GET /api/thing"},
        {cutAfterHeaders(R"({"access_token":"secret-acc)"),
         "[ERROR] Request failed: GET /api/thing: HTTP status 200, then Operation too slow"},
    };
    // The 404 line is written at debug level and would otherwise not be sure to reach the capture.
    qn::testing::ScopedLogLevel debug("debug");
    for (const auto& [result, line] : cases) {
        // A new capture for each case lets the whole log be compared with a single line, so an
        // extra line fails the test too.
        qn::testing::LogCapture log;
        Fixture().decodeFailure(result);
        EXPECT_EQ(log.lines(), std::vector<std::string>{line});
    }
}

TEST(NetworkRequestErrors, RequestLinesNameMethodAndPathOnly) {
    namespace se = service_errors;
    EXPECT_EQ(se::requestLine(HTTPMethod::GET, "https://h.example/api/coffer?offset=0&limit=100"),
              "GET /api/coffer");
    // Scheme, host, port, query and fragment are all dropped. For a storage URL this keeps the
    // signature in the query out of the log.
    EXPECT_EQ(
        se::requestLine(HTTPMethod::PUT, "http://127.0.0.1:9/storage/k1?expires=1&signature=abc#f"),
        "PUT /storage/k1");
    // A URL without a path is shown as "/", so the line has a path in every case.
    EXPECT_EQ(se::requestLine(HTTPMethod::HEAD, "https://h.example"), "HEAD /");
}

TEST(NetworkRequestErrors, TokensInAnUndecodableAnswerNeverReachTheLog) {
    qn::testing::LogCapture log;
    Fixture f;
    // The first body is complete JSON with a refresh token of the wrong type; the second breaks
    // off inside a key and does not parse.
    for (const char* body : {R"({"access_token":"secret-access","refresh_token":42})",
                             R"({"access_token":"secret-access","refresh_to)"}) {
        const auto error = f.decodeFailure(FakeHttpTransport::respond(200, body));
        EXPECT_EQ(error.code(), 200);
        // The check is needed because a body that does not parse leaves no JSON in the error, and
        // reading the empty optional would be undefined.
        if (error.details().responseJson) {
            EXPECT_EQ(error.details().responseJson->at("access_token"), "secret-access")
                << "the caller still gets the body";
        }
    }
    // Comparing the whole log shows that each failure wrote this one fixed line and nothing quoted
    // from the body.
    EXPECT_EQ(log.lines(), std::vector<std::string>(
                               2,
                               "[ERROR] Request failed: GET /api/thing: HTTP status 200, an "
                               "answer that could not be read"));
}

TEST(NetworkRequestErrors, CompletionStyleRequestsAnswerOnceOnTheMainQueue) {
    Fixture f;
    // The answers are queued in the order the requests will take them: the 200 for the decoding
    // request, the 500 for the void one started from its callback.
    f.transport->enqueue(
        FakeHttpTransport::respond(200, R"({"access_token":"a","refresh_token":"r"})"));
    f.transport->enqueue(FakeHttpTransport::respond(500));
    int decodedCalls = 0, voidCalls = 0;
    bool decodedOnMain = false, voidOnMain = false;
    std::optional<std::string> token;
    std::optional<int64_t> voidCode;
    // Both callbacks capture the locals by reference, so the main queue has to be run until they
    // have finished, before this function returns.
    f.request().execute<TokenAPIResponse>([&](const QNResult<TokenAPIResponse>& result) {
        ++decodedCalls;
        decodedOnMain = qn::MainQueue::isMainThread();
        token = result.value().accessToken;
        // The second request starts after the first answered, so the queue order holds.
        f.request(HTTPMethod::DELETE).executeVoid([&](const QNResult<void>& voidResult) {
            ++voidCalls;
            voidOnMain = qn::MainQueue::isMainThread();
            voidCode = voidResult.error().code();
        });
    });
    // The callbacks arrive through the main queue, so nothing would happen unless this thread ran
    // it. Waiting for the second callback covers both, because the first one starts it.
    ASSERT_TRUE(qn::MainQueue::runUntil([&] { return voidCalls == 1; }, 5s));
    // The condition is never true, so the queue runs for another 20 ms. A callback delivered twice
    // would then show up in the counters below.
    qn::MainQueue::runUntil([] { return false; }, 20ms);
    EXPECT_EQ(decodedCalls, 1);
    EXPECT_EQ(voidCalls, 1);
    EXPECT_TRUE(decodedOnMain);
    EXPECT_TRUE(voidOnMain);
    EXPECT_EQ(token, "a");
    EXPECT_EQ(voidCode, 500);
}
