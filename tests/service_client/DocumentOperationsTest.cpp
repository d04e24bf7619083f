/*
 * Checks the document and project calls of QNAPIService through a fake transport: the request each
 * sends, the storage check that follows a deletion, the failure on an unusable answer, and the log
 * lines. OperationsFixture supplies the service, the transport and the recorded posts and alerts.
 * A test installs a handler that decides the answers, calls the service, and then inspects the
 * recorded requests. Deletions start work in the background, so tests that delete call settle or
 * waitForPosts before relying on counts or ending.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "OperationsFixture.h"
#include "support/ForeignTimeZone.h"
#include "support/LogCapture.h"
#include "support/ScopedLogLevel.h"

using namespace qn::testing;
using nlohmann::json;

namespace {

// 2025-03-01 14:05:09.750 UTC
const qn::TimePoint kModified = qn::fromSecondsSince1970(1'740'837'909.75);

// One row of the request table: the call to make and the method, path and body it must produce.
// The name labels a failure.
struct RequestCase {
    std::string name;
    std::function<void(QNAPIService&)> call;
    std::string method;
    std::string path;
    std::optional<json> body;  // none: no JSON body expected
};

TEST(DocumentOperations, EachOperationSendsItsMethodPathAndBody) {
    OperationsFixture fx;
    ForeignTimeZone zone;
    fx.transport->setHandler([](const HttpRequest& request) {
        // Deletions are answered with 204 and no body. Other requests get a document, the project
        // calls included, since this test looks only at what is sent.
        if (request.method == HTTPMethod::DELETE)
            return FakeHttpTransport::respond(204);
        return respondJson(200, documentJson("x", "x.txt"));
    });
    // kModified lies at 9.75 s past the minute, and the expected text ends in 09Z. The fraction is
    // therefore cut off and not rounded up to 10, and the time is written in UTC whatever zone is
    // in force.
    const std::string at = "2025-03-01T14:05:09Z";
    // Ids are escaped so that they stay one path segment: "d/1" becomes d%2F1 and "p#1" becomes
    // p%231, where a bare "#" would cut the rest off as a fragment. A missing parent means two
    // things. In a move it is sent as null, which puts the item at the root. In an update or a
    // creation the key is left out altogether.
    const std::vector<RequestCase> cases = {
        {"details", [](auto& s) { s.getDocumentDetails("d/1"); }, "GET",
         "/api/coffer/documents/d%2F1", std::nullopt},
        {"delete document", [](auto& s) { s.deleteDocument("d 1"); }, "DELETE",
         "/api/coffer/documents/d%201", std::nullopt},
        {"trash", [](auto& s) { s.trashDocument("d1", true); }, "PATCH", "/api/coffer/documents/d1",
         json{{"trashed", true}}},
        {"restore", [](auto& s) { s.trashDocument("d1", false); }, "PATCH",
         "/api/coffer/documents/d1", json{{"trashed", false}}},
        {"rename", [](auto& s) { s.renameDocument("d1", "b.txt"); }, "PATCH",
         "/api/coffer/documents/d1", json{{"name", "b.txt"}}},
        {"move to root", [](auto& s) { s.moveDocument("d1", std::nullopt); }, "PATCH",
         "/api/coffer/documents/d1", json{{"parentId", nullptr}}},
        {"move", [](auto& s) { s.moveDocument("d1", "p2"); }, "PATCH", "/api/coffer/documents/d1",
         json{{"parentId", "p2"}}},
        {"update without parent",
         [](auto& s) { s.updateDocument("d1", "a.txt", kModified, std::nullopt); }, "PATCH",
         "/api/coffer/documents/d1", json{{"name", "a.txt"}, {"modifiedAt", at}}},
        {"update with parent", [](auto& s) { s.updateDocument("d1", "a.txt", kModified, "p"); },
         "PATCH", "/api/coffer/documents/d1",
         json{{"name", "a.txt"}, {"modifiedAt", at}, {"parentId", "p"}}},
        {"create without parent",
         [](auto& s) { s.createDocument("a.txt", "d41d8cd9", kModified, std::nullopt); }, "POST",
         "/api/coffer/documents",
         json{{"name", "a.txt"},
              {"tags", json::array()},
              {"cofferType", "private"},
              {"modifiedAt", at}}},
        {"create with parent", [](auto& s) { s.createDocument("a.txt", "h", kModified, "p"); },
         "POST", "/api/coffer/documents",
         json{{"name", "a.txt"},
              {"tags", json::array()},
              {"cofferType", "private"},
              {"modifiedAt", at},
              {"parentId", "p"}}},
        {"create project", [](auto& s) { s.createProject("Docs", std::nullopt, std::nullopt); },
         "POST", "/api/coffer/projects", json{{"title", "Docs"}}},
        {"create project in parent", [](auto& s) { s.createProject("Docs", "About", "p"); }, "POST",
         "/api/coffer/projects",
         json{{"title", "Docs"}, {"description", "About"}, {"parentId", "p"}}},
        {"move project to root", [](auto& s) { s.moveProject("p1", std::nullopt); }, "PATCH",
         "/api/coffer/projects/p1", json{{"parentId", nullptr}}},
        {"trash project", [](auto& s) { s.trashProject("p1", false); }, "PATCH",
         "/api/coffer/projects/p1", json{{"trashed", false}}},
        {"rename project", [](auto& s) { s.renameProject("p1", "New"); }, "PATCH",
         "/api/coffer/projects/p1", json{{"title", "New"}}},
        {"delete project", [](auto& s) { s.deleteProject("p#1"); }, "DELETE",
         "/api/coffer/projects/p%231", std::nullopt},
    };
    for (const RequestCase& c : cases) {
        // Requests pile up in the transport over all cases, so the search below starts at the
        // count taken before this call.
        const size_t before = fx.transport->requestCount();
        c.call(*fx.service);
        // A deletion starts a storage check in the background, whose request
        // may land among the next case's: read past it.
        const auto sent = fx.transport->requests();
        const auto found =
            std::find_if(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end(),
                         [](const HttpRequest& r) { return pathOf(r.url) != "/api/usage"; });
        // Stops the test here, because the iterator is dereferenced next.
        ASSERT_NE(found, sent.end()) << c.name;
        const HttpRequest request = *found;
        EXPECT_EQ(methodName(request.method), c.method) << c.name;
        EXPECT_EQ(pathOf(request.url), c.path) << c.name;
        EXPECT_EQ(request.headers.value("Authorization"), "Bearer access-1") << c.name;
        if (c.body) {
            ASSERT_TRUE(request.body) << c.name;
            // Compares parsed JSON, so key order and spacing do not matter, while an extra or
            // missing key fails.
            EXPECT_EQ(json::parse(*request.body), *c.body) << c.name;
            EXPECT_EQ(request.headers.value("Content-Type"), "application/json") << c.name;
        } else {
            // No body, an empty one and "{}" all count as having nothing to say. The message reads
            // the body only when the check fails, and that can happen only if there is one.
            EXPECT_TRUE(!request.body || request.body->empty() || *request.body == "{}")
                << c.name << ": " << *request.body;
        }
    }
    // Storage checks started by the deletions may still be under way, and they use the fixture's
    // transport.
    fx.settle();
}

TEST(DocumentOperations, ADeletionStartsAStorageCheckAndAFailedOneDoesNot) {
    OperationsFixture fx;
    // Atomic because the handler may run on a background thread while the test changes the flag.
    std::atomic<bool> deletable{false};
    fx.transport->setHandler([&](const HttpRequest& request) {
        if (pathOf(request.url) == "/api/usage")
            return respondJson(200, usageJson(900, 1000));
        if (request.method == HTTPMethod::DELETE && deletable)
            return FakeHttpTransport::respond(204);
        // Reached by a deletion as long as deletable is false, so the first deleteProject below is
        // refused with a conflict.
        return FakeHttpTransport::respond(409, R"({"error":"Project is not empty"})");
    });

    EXPECT_THROW(fx.service->deleteProject("p1"), QNError);
    fx.settle();
    // The single request is the refused DELETE itself. Settling first gives a wrongly started
    // check the time to show up.
    EXPECT_EQ(fx.transport->requestCount(), 1u) << "a failed deletion checked the storage";

    deletable = true;
    fx.service->deleteDocument("d1");
    fx.service->deleteProject("p1");
    // Each of the two deletions leads to a usage request and a post of its own.
    ASSERT_TRUE(fx.waitForPosts(2));
    EXPECT_EQ(fx.posted[0], std::make_pair(int64_t{900}, int64_t{1000}));
    // The size is asserted before the element is read. The usage of 900 out of 1000 must appear in
    // the alert as 90%.
    ASSERT_EQ(fx.presenter->shown.size(), 2u);
    EXPECT_NE(fx.presenter->shown[0].informativeText.find("90%"), std::string::npos);
}

// A success status is not enough: a JSON answer that does not describe a document must surface as
// a QNError and not as an empty document.
TEST(DocumentOperations, AnAnswerThatIsNotADocumentFails) {
    OperationsFixture fx;
    fx.transport->setHandler([](const HttpRequest&) { return respondJson(200, json{{"ok", 1}}); });
    EXPECT_THROW(fx.service->renameDocument("d1", "x"), QNError);
}

}  // namespace

namespace {

TEST(DocumentOperations, ProjectCallsAndDetailsAreLoggedOnlyAtDebugLevel) {
    OperationsFixture fx;
    fx.transport->setHandler([](const HttpRequest& request) {
        if (request.method == HTTPMethod::DELETE)
            return FakeHttpTransport::respond(204);
        return respondJson(200, documentJson("x", "x.txt"));
    });
    // Seven calls, of which six are expected to write an API CALL line. renameDocument is the
    // seventh, and the count of 6 below shows that it adds none.
    const auto callAll = [&] {
        fx.service->getDocumentDetails("d1");
        fx.service->moveProject("p1", std::nullopt);
        fx.service->moveProject("p1", "p2");
        fx.service->trashProject("p1", true);
        fx.service->renameProject("p1", "New");
        fx.service->deleteProject("p1");
        fx.service->renameDocument("d1", "b.txt");
    };
    {
        // Each level lives in a block of its own with its own capture, so the second count does
        // not include lines from the first run.
        qn::testing::ScopedLogLevel debug("debug");
        LogCapture log;
        callAll();
        EXPECT_TRUE(log.contains("[DEBUG] >> API CALL: getDocumentDetails called for ID: d1"));
        // A move without a parent is logged as "root", not as an empty value.
        EXPECT_TRUE(log.contains("[DEBUG] >> API CALL: moveProject p1 to parent: root"));
        EXPECT_TRUE(log.contains("[DEBUG] >> API CALL: moveProject p1 to parent: p2"));
        EXPECT_TRUE(log.contains("[DEBUG] >> API CALL: trashProject p1, trashed: true"));
        EXPECT_TRUE(log.contains("[DEBUG] >> API CALL: renameProject p1 to: New"));
        EXPECT_TRUE(log.contains("[DEBUG] >> API CALL: deleteProject p1"));
        EXPECT_EQ(log.count(">> API CALL:"), 6u);
    }
    {
        qn::testing::ScopedLogLevel info("info");
        LogCapture log;
        callAll();
        // The same calls run again, so a count of zero comes from the level alone and not from
        // calls that were left out.
        EXPECT_EQ(log.count(">> API CALL:"), 0u);
    }
    fx.settle();
}

}  // namespace
