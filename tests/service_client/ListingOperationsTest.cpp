/*
 * Runs the service's listing calls against a scripted back end and checks the ids, totals, log
 * lines and errors that come out. A test fills a Routes table keyed by path and query, installs it
 * as the transport's handler and then calls the service. A URL built differently from its key
 * finds no route and gets a 404, so the keys themselves check the query. The tests cover
 * top-level, parent, project and sub-project pages, then the failures that must stop a page, and
 * last the compact listings, which are compared with the document listings.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "OperationsFixture.h"
#include "support/LogCapture.h"
#include "support/ScopedLogLevel.h"

using namespace qn::testing;
using nlohmann::json;

namespace {

// The ids keep the order of the page, so comparing with a vector checks the order of the items as
// well as their presence.
std::vector<std::string> idsOf(const QNListingPage& page) {
    std::vector<std::string> ids;
    for (const auto& doc : page.documents)
        ids.push_back(doc.id);
    return ids;
}

// The total is passed apart from the documents because a page may be one part of a longer listing,
// such as two documents out of 152.
json listJson(std::vector<json> docs, int64_t total) {
    return {{"data", std::move(docs)}, {"total", total}};
}

// A scripted back end: answers by path and query; anything else is a 404.
struct Routes {
    std::map<std::string, HttpResult> byPath;
    // The lookup compares whole strings, so parameter order and percent-encoding both count:
    // parent "p 1" is found only when it was sent as p%201. The request method is not looked at.
    HttpResult operator()(const HttpRequest& request) const {
        const auto it = byPath.find(pathOf(request.url));
        return it == byPath.end() ? FakeHttpTransport::respond(404) : it->second;
    }
};

TEST(Listing, TopLevelAndParentListingsSendTheirQueryInOrder) {
    OperationsFixture fx;
    Routes routes;
    routes.byPath["/api/coffer?cofferType=private&offset=100&limit=50"] =
        respondJson(200, listJson({documentJson("a", "a.txt"), documentJson("b", "b.txt")}, 152));
    // An empty coffer type is still sent, as "cofferType=" with no value, whereas an empty parent
    // id below drops the parentId parameter altogether.
    routes.byPath["/api/coffer?cofferType=&offset=0&limit=1"] = respondJson(200, listJson({}, 0));
    routes.byPath["/api/coffer/documents?offset=0&limit=50&parentId=p%201"] =
        respondJson(200, listJson({documentJson("c", "c.txt", "p 1")}, 1));
    // The total of 7 occurs in no other route here, so a result of 7 proves that the request went
    // out without a parentId.
    routes.byPath["/api/coffer/documents?offset=0&limit=50"] = respondJson(200, listJson({}, 7));
    // std::ref makes the handler use this local table instead of a copy, so the table has to stay
    // alive until the last call of the test.
    fx.transport->setHandler(std::ref(routes));

    // The lines checked below are written at debug level, so the level is lowered for the rest of
    // this scope.
    ScopedLogLevel debug("debug");
    LogCapture log;
    const auto root = fx.service->fetchCofferDocuments("private", 100, 50);
    EXPECT_TRUE(
        log.contains("[DEBUG] >> API CALL: fetchCofferDocuments (ROOT). Offset: 100, Limit: 50"));
    EXPECT_TRUE(log.contains("[DEBUG] >> ROOT FETCH RESULT: Found 2 items. IDs: [\"a\", \"b\"]"));
    EXPECT_EQ(idsOf(root), (std::vector<std::string>{"a", "b"}));
    // The total is the one in the body; it is not worked out from the page, which would give 100 +
    // 2 = 102.
    EXPECT_EQ(root.total, 152);
    EXPECT_EQ(fx.service->fetchCofferDocuments("", 0, 1).total, 0);
    EXPECT_EQ(idsOf(fx.service->fetchDocumentsInParent("p 1", 0, 50)),
              std::vector<std::string>{"c"});
    // An empty parent and a missing one lead to the same URL, but the empty one is logged as a
    // parent with nothing between the brackets.
    EXPECT_EQ(fx.service->fetchDocumentsInParent("", 0, 50).total, 7);
    EXPECT_TRUE(log.contains(
        "[DEBUG] >> API CALL: fetchDocumentsInParent for Parent(). Offset: 0, Limit: 50"));
    EXPECT_EQ(fx.service->fetchDocumentsInParent(std::nullopt, 0, 50).total, 7);
    EXPECT_TRUE(log.contains("[DEBUG] >> ROOT FETCH RESULT: Found 0 items. IDs: []"));
}

TEST(Listing, ProjectChildrenAsObjectsComeFirstAndCountTowardsTheTotal) {
    OperationsFixture fx;
    Routes routes;
    // The project reports 99 items of its own. That number differs from the expected sum, so a
    // page that took it over would be noticed.
    routes.byPath["/api/coffer/projects/p1?offset=0&limit=50"] = respondJson(
        200,
        {{"id", "p1"},
         {"total", 99},
         {"children", {{{"id", "f1"}, {"title", "Sub"}, {"createdAt", "t"}, {"updatedAt", "t"}}}}});
    routes.byPath["/api/coffer/documents?offset=0&limit=50&parentId=p1"] =
        respondJson(200, listJson({documentJson("d1", "d1.txt", "p1")}, 12));
    // The second child has no id. The children are then dropped as a whole, even though the first
    // one has an id and a title.
    routes.byPath["/api/coffer/projects/bad?offset=0&limit=50"] = respondJson(
        200,
        {{"id", "bad"}, {"children", {{{"id", "f1"}, {"title", "Sub"}}, {{"title", "no id"}}}}});
    routes.byPath["/api/coffer/documents?offset=0&limit=50&parentId=bad"] =
        respondJson(200, listJson({documentJson("d2", "d2.txt", "bad")}, 1));
    fx.transport->setHandler(std::ref(routes));

    const auto page = fx.service->fetchProjectContents("p1", 0, 50);
    EXPECT_EQ(idsOf(page), (std::vector<std::string>{"f1", "d1"}));
    EXPECT_EQ(page.documents[0].objectType, "project");
    // One child from the project body plus the 12 that the documents listing reports. The 12 is
    // that listing's total, not the one document on this page.
    EXPECT_EQ(page.total, 1 + 12);

    // A children list that reads neither as documents nor as ids: only the documents.
    const auto bad = fx.service->fetchProjectContents("bad", 0, 50);
    EXPECT_EQ(idsOf(bad), std::vector<std::string>{"d2"});
    EXPECT_EQ(bad.total, 1);
}

// Sub-projects and documents are paged on their own offsets by the sync, so
// this page must hold the sub-projects alone and ask for no documents.
TEST(Listing, SubProjectsComeAloneWithTheProjectsReportedTotal) {
    OperationsFixture fx;
    Routes routes;
    // The total of 270 is larger than the two children on this page, which shows that it is passed
    // on from the body and not counted.
    routes.byPath["/api/coffer/projects/p1?offset=100&limit=100"] = respondJson(
        200, {{"id", "p1"},
              {"total", 270},
              {"children",
               {{{"id", "f1"}, {"title", "Sub"}, {"createdAt", "t"}, {"updatedAt", "t"}},
                {{"id", "f2"}, {"title", "Two"}, {"createdAt", "t"}, {"updatedAt", "t"}}}},
              {"documents", json::array()}});
    routes.byPath["/api/coffer/projects/p2?offset=0&limit=100"] =
        respondJson(200, {{"id", "p2"}, {"children", json::array()}});
    fx.transport->setHandler(std::ref(routes));

    const auto page = fx.service->fetchSubProjects("p1", 100, 100);
    EXPECT_EQ(idsOf(page), (std::vector<std::string>{"f1", "f2"}));
    EXPECT_EQ(page.total, 270);
    EXPECT_EQ(page.documents[1].objectType, "project");
    // A project body without a total is accepted and read as 0; it does not make the call fail.
    EXPECT_EQ(fx.service->fetchSubProjects("p2", 0, 100).total, 0) << "no total reported";
    // Each of the two calls above may send one request. A documents listing beside either of them
    // would raise the count.
    EXPECT_EQ(fx.transport->requests().size(), 2u) << "no documents request";
}

TEST(Listing, ChildIdsResolveToFoldersAndOnlyA404LeavesOneOut) {
    OperationsFixture fx;
    Routes routes;
    // The children are bare ids here, so each needs a request of its own. "gone" has no route and
    // gets the 404, and "c/2" must be sent as c%2F2, since a plain slash would name another path.
    routes.byPath["/api/coffer/projects/p1?offset=0&limit=50"] =
        respondJson(200, {{"id", "p1"}, {"children", {"c1", "gone", "c/2"}}});
    routes.byPath["/api/coffer/projects/c1"] =
        respondJson(200, {{"id", "c1"}, {"title", "Photos"}, {"status", 3}});
    routes.byPath["/api/coffer/projects/c%2F2"] =
        respondJson(200, {{"id", "c/2"}, {"title", "Music"}, {"userId", "u"}});
    routes.byPath["/api/coffer/documents?offset=0&limit=50&parentId=p1"] =
        respondJson(200, listJson({documentJson("d1", "d1.txt", "p1")}, 1));
    fx.transport->setHandler(std::ref(routes));

    ScopedLogLevel debug("debug");
    LogCapture log;
    const auto page = fx.service->fetchProjectContents("p1", 0, 50);
    EXPECT_TRUE(log.contains(
        "[DEBUG] >> API CALL: fetchProjectContents for ProjectID: p1. Offset: 0, Limit: 50"));
    EXPECT_TRUE(
        log.contains("[DEBUG] >> Project p1 returned 3 children IDs requiring detail fetch"));
    EXPECT_TRUE(log.contains("[DEBUG] >> SUCCESS: ID c1 recovered as Project Folder: Photos"));
    // The 404 for this child is only logged at debug level; the page is still returned with the
    // remaining items.
    EXPECT_TRUE(log.contains("[DEBUG] >> FAILED: ID gone could not be recovered as project."));
    EXPECT_TRUE(log.contains("[DEBUG] >> Parent(p1) FETCH RESULT: Found 1 items. IDs: [\"d1\"]"));
    EXPECT_TRUE(log.contains("[DEBUG] >> Total items for project p1: 3 (2 folders + 1 documents)"));
    ASSERT_EQ(page.documents.size(), 3u);
    // The two folders are compared as a set, so their order among themselves is left open. Both
    // must still come before the document, which is checked at index 2.
    const std::set<std::string> folders = {page.documents[0].id, page.documents[1].id};
    EXPECT_EQ(folders, (std::set<std::string>{"c1", "c/2"}));
    EXPECT_EQ(page.documents[2].id, "d1");
    // Two recovered folders plus a documents total of 1 make 3. The id that answered 404 is not
    // counted, although the project listed three children.
    EXPECT_EQ(page.total, 3);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(page.documents[i].objectType, "project");
        // Neither detail body names a coffer type, so "tenant" is what the service fills in for a
        // folder recovered by its id.
        EXPECT_EQ(page.documents[i].cofferType, "tenant");
    }
}

// A page that silently lacks items would make the sync treat them as
// deleted in the cloud: every failure but a definite 404 stops the listing.
TEST(Listing, AProjectPageThatCannotBeReadWholeFails) {
    struct Case {
        std::string name;
        HttpResult child;      // the answer for sub-project "c1"
        HttpResult documents;  // the answer for the project's documents
        int64_t code;
    };
    // A readable documents answer, used in the cases where the sub-project alone is meant to break
    // the page.
    const json okList = listJson({documentJson("d1", "d1.txt", "p1")}, 1);
    // An HTTP failure keeps its status as the error code. A documents body without a total fails
    // with its own status, 200, while a sub-project body that answered 200 but cannot be used
    // gives -1.
    const Case cases[] = {
        {"documents listing fails", respondJson(200, {{"id", "c1"}, {"title", "A"}}),
         FakeHttpTransport::respond(500), 500},
        {"documents listing unreadable", respondJson(200, {{"id", "c1"}, {"title", "A"}}),
         respondJson(200, {{"data", json::array()}}), 200},
        {"sub-project fails after retries", FakeHttpTransport::respond(503),
         respondJson(200, okList), 503},
        {"sub-project forbidden", FakeHttpTransport::respond(400), respondJson(200, okList), 400},
        {"sub-project without title", respondJson(200, {{"id", "c1"}}), respondJson(200, okList),
         -1},
        {"sub-project body not JSON", FakeHttpTransport::respond(200, "<html>"),
         respondJson(200, okList), -1},
    };
    for (const Case& c : cases) {
        OperationsFixture fx;
        Routes routes;
        routes.byPath["/api/coffer/projects/p1?offset=0&limit=50"] =
            respondJson(200, {{"id", "p1"}, {"children", {"c1"}}});
        routes.byPath["/api/coffer/projects/c1"] = c.child;
        routes.byPath["/api/coffer/documents?offset=0&limit=50&parentId=p1"] = c.documents;
        fx.transport->setHandler(std::ref(routes));
        // The error is caught by hand because its code is compared. ADD_FAILURE records a failure
        // without throwing, so the catch below does not swallow it.
        try {
            fx.service->fetchProjectContents("p1", 0, 50);
            ADD_FAILURE() << c.name << ": the page was returned";
        } catch (const QNError& error) {
            EXPECT_EQ(error.code(), c.code) << c.name << ": " << error.fullDescription();
        }
    }
}

// Project "a" has no id and "b" sends its total as the text "3". A missing total is accepted
// elsewhere, but one of the wrong type is not treated as missing.
TEST(Listing, AProjectBodyWithoutIdOrWithATextTotalFails) {
    OperationsFixture fx;
    Routes routes;
    routes.byPath["/api/coffer/projects/a?offset=0&limit=5"] = respondJson(200, {{"children", {}}});
    routes.byPath["/api/coffer/projects/b?offset=0&limit=5"] =
        respondJson(200, {{"id", "b"}, {"total", "3"}});
    fx.transport->setHandler(std::ref(routes));
    for (const char* id : {"a", "b"}) {
        try {
            fx.service->fetchProjectContents(id, 0, 5);
            ADD_FAILURE() << id;
        } catch (const QNError& error) {
            // The domain matters because the documents listing has no route here: an error from
            // its 404 must not pass for a body that failed to decode.
            EXPECT_EQ(error.domain(), "DecodingError") << id;
        }
    }
}

}  // namespace

// The compact listings of a full sync read the same pages into the same
// items (the fields a listing keeps), whether the body has the usual shape or
// needs the general decoders, and fail where the document listings fail.
TEST(Listing, CompactListingsReadWhatTheDocumentListingsRead) {
    OperationsFixture fx;
    Routes routes;
    // This document departs from the usual shape: escaped quotes and a non-ASCII letter in the
    // name, and a size held in a nested object. It stands beside a plain document in both
    // listings, so one page mixes the two shapes.
    json odd = documentJson("o", "odd \"name\" é.txt", "p1");
    odd["status"] = 4;
    odd["size"] = {{"totalBytes", 70}};
    odd.erase("fileSize");
    routes.byPath["/api/coffer?cofferType=private&offset=0&limit=100"] =
        respondJson(200, listJson({documentJson("a", "a.txt"), odd}, 2));
    routes.byPath["/api/coffer/documents?offset=0&limit=100&parentId=p1"] =
        respondJson(200, listJson({documentJson("d1", "d1.txt", "p1"), odd}, 2));
    // The entry under "documents" is no document. Both sub-project calls have to pass over it and
    // read the children alone.
    routes.byPath["/api/coffer/projects/p1?offset=0&limit=100"] = respondJson(
        200,
        {{"id", "p1"},
         {"total", 4},
         {"children", {{{"id", "f1"}, {"title", "Sub"}, {"createdAt", "t"}, {"updatedAt", "t"}}}},
         {"documents", {{{"not", "read"}}}}});
    // Children given as ids, one of which answers 404, so both calls also have to agree on which
    // child is left out.
    routes.byPath["/api/coffer/projects/p2?offset=0&limit=100"] =
        respondJson(200, {{"id", "p2"}, {"children", {"c1", "gone"}}});
    routes.byPath["/api/coffer/projects/c1"] =
        respondJson(200, {{"id", "c1"}, {"title", "Photos"}, {"status", 3}});
    routes.byPath["/api/coffer/projects/p3?offset=0&limit=100"] =
        respondJson(200, {{"id", "p3"}, {"children", {{{"title", "no id"}}}}, {"total", 1}});
    routes.byPath["/api/coffer/documents?offset=0&limit=100&parentId=bad"] =
        respondJson(200, {{"data", json::array()}});
    fx.transport->setHandler(std::ref(routes));

    // The document listing serves as the reference and the compact one is measured against it.
    // Agreement is what is checked here; the values themselves are covered by the tests above.
    const auto same = [](const QNListingPage& documents, const QNListingItems& compact,
                         const std::string& what) {
        EXPECT_EQ(compact.total, documents.total) << what;
        const std::vector<CofferDocument> read(compact.data);
        // This must be an ASSERT: the loop indexes both lists with the same i, and a shorter
        // reference would be read past its end. It leaves only the lambda, so the other
        // comparisons still run.
        ASSERT_EQ(read.size(), documents.documents.size()) << what;
        for (size_t i = 0; i < read.size(); ++i) {
            const CofferDocument& a = read[i];
            const CofferDocument& b = documents.documents[i];
            // std::tie builds tuples of references, so all the listed fields are compared at once.
            // Fields outside the list, such as cofferType, may differ.
            EXPECT_EQ(std::tie(a.id, a.name, a.status, a.objectType, a.createdAt, a.updatedAt,
                               a.deletedAt, a.md5, a.parentId, a.fullPath, a.fileSize),
                      std::tie(b.id, b.name, b.status, b.objectType, b.createdAt, b.updatedAt,
                               b.deletedAt, b.md5, b.parentId, b.fullPath, b.fileSize))
                << what << " item " << i;
        }
    };
    // Both calls ask for the same URL and so read the same scripted body; a difference can come
    // only from the reading.
    same(fx.service->fetchCofferDocuments("private", 0, 100),
         fx.service->fetchCofferListing("private", 0, 100), "root");
    same(fx.service->fetchDocumentsInParent("p1", 0, 100),
         fx.service->fetchDocumentListing("p1", 0, 100), "documents");
    for (const char* project : {"p1", "p2", "p3"})
        same(fx.service->fetchSubProjects(project, 0, 100),
             fx.service->fetchSubProjectListing(project, 0, 100), project);
    // The body has data but no total, which must be an error here too and not an empty page.
    EXPECT_THROW(fx.service->fetchDocumentListing("bad", 0, 100), QNError);
}
