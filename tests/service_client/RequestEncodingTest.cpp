/*
 * Checks what the service puts on the wire: where parameters go, which headers accompany them, and
 * how the server's time is read from an answer. Most tests send a call through a ServiceFixture
 * and then inspect the request its fake transport recorded; others call the encoding and header
 * helpers directly. The fixture's tokens and configuration can be changed between calls, which
 * shows whether a value is read again for each request. The server time tests work the other way
 * round, scripting an answer and checking the parsed date or the error.
 */
#include <gtest/gtest.h>

#include "ServiceFixture.h"
#include "service_client/QNNetworkHeaders.h"
#include "service_client/QNNetworkRequest.h"
#include "support/FakeBundle.h"
#include "support/LogCapture.h"

using qn::testing::FakeHttpTransport;
using qn::testing::ServiceFixture;

namespace {

const QNParameters kData = {{"name", "a b&c"}, {"flag", true}, {"ids", {1, 2}}};
// The pairs come in key order, not in the order kData is written, because the JSON object sorts
// its keys. True becomes 1, the array repeats its key with an escaped [], the space becomes %20
// and the & inside the value %26.
const std::string kPairs = "flag=1&ids%5B%5D=1&ids%5B%5D=2&name=a%20b%26c";
const std::string kJSON = kData.dump();
const std::string kBase = "https://coffer.example/api/x";

// The first two go through the same method and differ in its last argument, which selects JSON or
// form encoding.
enum class Operation { decodeJSON, decodeForm, withoutBody, returnData };

// Builds a fresh fixture per call, so the request at index 0 is the one just sent. The "{}" answer
// can be decoded as JSON, which keeps the decoding operations from failing. The request is
// returned by value because the fixture ends here.
HttpRequest sendThrough(Operation operation, HTTPMethod method, const QNParameters& data) {
    ServiceFixture f;
    f.transport->setHandler(
        [](const HttpRequest&) { return FakeHttpTransport::respond(200, "{}"); });
    switch (operation) {
        case Operation::decodeJSON:
            f.service->performRequestAndDecode<nlohmann::json>(kBase, method, data, true);
            break;
        case Operation::decodeForm:
            f.service->performRequestAndDecode<nlohmann::json>(kBase, method, data, false);
            break;
        case Operation::withoutBody:
            f.service->performRequestWithoutBody(kBase, method, data);
            break;
        case Operation::returnData:
            f.service->performRequestAndReturnData(kBase, method, data);
            break;
    }
    EXPECT_EQ(f.transport->requestCount(), 1u);
    return f.transport->requests().at(0);
}

}  // namespace

TEST(RequestEncoding, EachOperationPutsParametersAndContentTypeWhereTheServerExpectsThem) {
    using enum Operation;
    const std::optional<std::string> none;
    const std::optional<std::string> json = "application/json";
    const std::optional<std::string> form = "application/x-www-form-urlencoded";
    struct Case {
        Operation operation;
        HTTPMethod method;
        // True when the pairs are expected after a "?" in the URL; otherwise the URL must be
        // exactly kBase.
        bool inQuery;
        std::optional<std::string> body;
        std::optional<std::string> contentType;
    };
    // DELETE is where the operations differ: decodeJSON sends a JSON body, while the other three
    // use the query. Of those, decodeForm and withoutBody still name the form content type
    // although there is no body, and returnData names none.
    const Case cases[] = {
        {decodeJSON, HTTPMethod::GET, true, none, none},
        {decodeJSON, HTTPMethod::DELETE, false, kJSON, json},
        {decodeJSON, HTTPMethod::POST, false, kJSON, json},
        {decodeJSON, HTTPMethod::PATCH, false, kJSON, json},
        {decodeForm, HTTPMethod::GET, true, none, none},
        {decodeForm, HTTPMethod::DELETE, true, none, form},
        {decodeForm, HTTPMethod::POST, false, kPairs, form},
        {decodeForm, HTTPMethod::PATCH, false, kPairs, form},
        {withoutBody, HTTPMethod::GET, true, none, none},
        {withoutBody, HTTPMethod::DELETE, true, none, form},
        {withoutBody, HTTPMethod::POST, false, kJSON, json},
        {withoutBody, HTTPMethod::PATCH, false, kJSON, json},
        {returnData, HTTPMethod::GET, true, none, none},
        {returnData, HTTPMethod::DELETE, true, none, none},
        {returnData, HTTPMethod::POST, false, kJSON, json},
        {returnData, HTTPMethod::PATCH, false, kJSON, json},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "operation " << static_cast<int>(c.operation) << " "
                                        << methodName(c.method));
        const HttpRequest sent = sendThrough(c.operation, c.method, kData);
        EXPECT_EQ(sent.method, c.method);
        EXPECT_EQ(sent.url, c.inQuery ? kBase + "?" + kPairs : kBase);
        EXPECT_EQ(sent.body, c.body);
        EXPECT_EQ(sent.headers.value("Content-Type"), c.contentType);
    }
}

TEST(RequestEncoding, AnEmptyDictionaryAddsNothingButAnEmptyJSONObjectWhereJSONIsRequired) {
    const QNParameters empty = QNParameters::object();
    // For a decodeJSON POST and a withoutBody PATCH, an empty dictionary still yields a body.
    EXPECT_EQ(sendThrough(Operation::decodeJSON, HTTPMethod::POST, empty).body, "{}");
    EXPECT_EQ(sendThrough(Operation::withoutBody, HTTPMethod::PATCH, empty).body, "{}");
    // The same empty input through returnData gives neither a body nor a content type.
    const HttpRequest raw = sendThrough(Operation::returnData, HTTPMethod::POST, empty);
    EXPECT_EQ(raw.body, std::nullopt);
    EXPECT_FALSE(raw.headers.contains("Content-Type"));
    // With no pairs there must be no trailing "?" either.
    EXPECT_EQ(sendThrough(Operation::decodeJSON, HTTPMethod::GET, empty).url, kBase);
}

TEST(RequestEncoding, ACallersContentTypeStaysWhateverItsCase) {
    HTTPHeaders headers;
    headers.set("content-type", "text/plain");
    // JSON encoding would bring its own Content-Type. The one set in lower case must count as the
    // same header, or the request would carry two; its spelling is kept as well.
    const QNNetworkRequest request(kBase, HTTPMethod::POST, {}, headers, true,
                                   {std::make_shared<FakeHttpTransport>(), qn::Clock::system()});
    ASSERT_EQ(request.headers().fields().size(), 1u);
    EXPECT_EQ(request.headers().fields()[0], (HTTPHeaders::Field{"content-type", "text/plain"}));
}

TEST(RequestEncoding, URLEncodingEscapesReservedCharactersAndNestsObjects) {
    const QNParameters data = {{"q", "ä/?#=+"}, {"obj", {{"k", false}}}, {"n", 1.5}};
    // The slash and question mark stay as they are, while #, = and + are escaped and ä becomes its
    // two UTF-8 bytes. The nested key turns into obj[k], with the brackets escaped, and false
    // becomes 0.
    EXPECT_EQ(parameter_encoding::urlEncodedPairs(data), "n=1.5&obj%5Bk%5D=0&q=%C3%A4/?%23%3D%2B");
    // The new pair joins the existing query with "&" and goes before the fragment; after the "#"
    // it would not be part of the query.
    EXPECT_EQ(parameter_encoding::appendingQuery("https://h/p?x=1#frag", "a=b"),
              "https://h/p?x=1&a=b#frag");
}

TEST(RequestHeaders, EveryRequestCarriesTheAgentsHeadersReadAfresh) {
    ServiceFixture f;
    f.transport->setHandler([](const HttpRequest&) { return FakeHttpTransport::respond(204); });
    f.service->performRequestWithoutBody(f.service->baseURL() + "/api/a", HTTPMethod::GET, {});
    // An empty access token is still a stored token, so the request goes out with "Bearer " and
    // nothing after it.
    f.tokens->set("", "refresh-1");
    f.config->apiKeyValue.reset();
    // The trailing slash is deliberate input: it is kept in Origin and gives a double slash in the
    // URL.
    f.config->backendURLValue = "https://other.example/";
    // Capturing starts after the request that had a key, and covers the two without one.
    qn::testing::LogCapture log;
    f.service->performRequestWithoutBody(f.service->baseURL() + "/api/b", HTTPMethod::GET, {});
    f.service->performRequestWithoutBody(f.service->baseURL() + "/api/c", HTTPMethod::GET, {});

    const auto requests = f.transport->requests();
    const HTTPHeaders& first = requests[0].headers;
    EXPECT_EQ(first.value("User-Agent"), "QuillaryCofferSync/2.4.117");
    EXPECT_EQ(first.value("Origin"), "https://coffer.example");
    EXPECT_EQ(first.value("Referer"), "https://coffer.example");
    EXPECT_EQ(first.value("Authorization"), "Bearer access-1");
    EXPECT_EQ(first.value("X-API-Key"), "test-api-key");

    const HTTPHeaders& second = requests[1].headers;
    EXPECT_EQ(requests[1].url, "https://other.example//api/b");
    EXPECT_EQ(second.value("Origin"), "https://other.example/");
    EXPECT_EQ(second.value("Authorization"), "Bearer ");
    EXPECT_FALSE(second.contains("X-API-Key"));
    EXPECT_FALSE(requests[2].headers.contains("X-API-Key"));
    EXPECT_EQ(log.count("[WARNING] X-API-Key is missing"), 1u) << "said once, not per request";
}

TEST(RequestHeaders, WithoutABackEndAddressThereIsNoOriginAndPathsStartAtTheSlash) {
    ServiceFixture f;
    f.config->backendURLValue.reset();
    EXPECT_EQ(f.service->baseURL(), "");
    // Without a base address the two headers are left out altogether rather than sent empty.
    const HTTPHeaders common = QNNetworkHeaders::commonHeaders("1.0.0", std::nullopt);
    EXPECT_FALSE(common.contains("Origin"));
    EXPECT_FALSE(common.contains("Referer"));
}

TEST(RequestHeaders, TheVersionComesFromTheBundlesTextValues) {
    using Info = qn::PlistValue::Dictionary;
    // The short version falls back to "1.0" and the build to "0", each on its own. A value that is
    // a number instead of text counts as absent, so 3 with "9" gives "1.0.9", and "2.4" with the
    // number 117 gives "2.4.0".
    const std::pair<Info, std::string> cases[] = {
        {{}, "1.0.0"},
        {{{"CFBundleShortVersionString", "2.4"}, {"CFBundleVersion", "117"}}, "2.4.117"},
        {{{"CFBundleShortVersionString", 3}, {"CFBundleVersion", "9"}}, "1.0.9"},
        {{{"CFBundleShortVersionString", "2.4"}, {"CFBundleVersion", 117}}, "2.4.0"},
    };
    for (const auto& [info, version] : cases) {
        EXPECT_EQ(QNNetworkHeaders::getFullAppVersion(qn::testing::FakeBundle(info)), version);
    }
}

TEST(ServerTime, TheDateHeaderIsReadWhateverTheStatus) {
    // An error status must not throw here, since the answer's header is all that is needed.
    for (long status : {200L, 401L, 500L}) {
        ServiceFixture f;
        HTTPHeaders headers;
        headers.set("date", "Sun, 06 Nov 1994 08:49:37 GMT");
        f.transport->enqueue(FakeHttpTransport::respond(status, "", headers));
        EXPECT_EQ(qn::secondsSince1970(f.service->fetchServerTime()), 784111777.0);
        const auto sent = f.transport->requests().at(0);
        EXPECT_EQ(sent.method, HTTPMethod::HEAD);
        EXPECT_EQ(sent.url, "https://coffer.example/api/usage");
        EXPECT_EQ(sent.headers.value("Authorization"), "Bearer access-1");
    }
}

TEST(ServerTime, FailsWithoutAReadableDateAndWithoutRetryingWhenNoTokenIsStored) {
    // Reduces a failed call to its domain, code and description so that cases compare in one step.
    // A call that succeeds yields "no failure", which matches none of the expected pairs.
    const auto failure = [](const std::function<void(ServiceFixture&)>& setUp) {
        ServiceFixture f;
        setUp(f);
        try {
            f.service->fetchServerTime();
        } catch (const QNError& error) {
            // A retry would have recorded a wait, so an empty list shows that the call gave up at
            // once.
            EXPECT_TRUE(f.sleeper->waits().empty());
            return std::make_pair(error.domain() + " " + std::to_string(error.code()),
                                  error.description());
        }
        return std::make_pair(std::string("no failure"), std::string());
    };
    const auto noDate = std::make_pair(std::string("QNAPIService -1"),
                                       std::string("Could not parse server Date header"));
    EXPECT_EQ(failure([](auto& f) { f.transport->enqueue(FakeHttpTransport::respond(200)); }),
              noDate);
    EXPECT_EQ(failure([](auto& f) {
                  HTTPHeaders h;
                  // A valid time in ISO form, but not in the format of an HTTP date, so it counts
                  // as unreadable.
                  h.set("Date", "1994-11-06T08:49:37Z");
                  f.transport->enqueue(FakeHttpTransport::respond(200, "", h));
              }),
              noDate);
    // A transport failure is expected to surface as the missing date, not as an error of its own.
    EXPECT_EQ(failure([](auto& f) { f.transport->enqueue(FakeHttpTransport::fail("offline")); }),
              noDate);
    // No token at all, unlike the empty one above, ends the call with a 401, and even that must
    // not start a refresh or a wait.
    EXPECT_EQ(failure([](auto& f) { f.tokens->set(std::nullopt, "refresh-1"); }),
              std::make_pair(std::string("AuthError 401"), std::string("No bearer token found.")));
}
