// Listings: the top level, a project's container, the documents under a
// parent; paging, trash and another user's items.
#include <gmock/gmock.h>

#include <regex>

#include "TestClient.h"

using namespace qn::devserver::test;
using ::testing::ElementsAre;

namespace {

// Keeps the order of the list, so an ElementsAre on the result checks sorting as well as content.
// A missing member read through the non-const operator[] is null, and looping over null gives no
// names, so the result is then empty.
std::vector<std::string> names(const nlohmann::json& list) {
    std::vector<std::string> out;
    for (const auto& item : list)
        out.push_back(item["name"]);
    return out;
}

}  // namespace

TEST_F(DevServerTest, TopLevelListsProjectsFirstThenByNameWithTheTotal) {
    // The order of creation differs from the expected one both by kind and by name, so a listing
    // in insertion order would fail.
    createDocument("b.txt");
    createProject("Zeta");
    createDocument("a.txt");
    createProject("Alpha");

    auto r = api.get("/api/coffer?cofferType=private&offset=0&limit=100");
    ASSERT_EQ(r.status, 200) << r.body;
    // The total counts both kinds together: 2 projects and 2 documents make 4.
    EXPECT_EQ(r.json["total"], 4);
    // A project is created with a "title" but is listed under "name", as documents are, which lets
    // names() read a mixed list.
    EXPECT_THAT(names(r.json["data"]), ElementsAre("Alpha", "Zeta", "a.txt", "b.txt"));
    EXPECT_EQ(r.header("Content-Type"), "application/json");
}

TEST_F(DevServerTest, PagesAreStableAndCarryTheWholeTotal) {
    for (int i = 0; i < 7; ++i)
        createDocument("doc" + std::to_string(i));

    std::vector<std::string> seen;
    // The offsets are 0, 3 and 6, which give pages of 3, 3 and 1 items. Each page must still
    // report 7, the size of the whole listing and not of the page.
    for (int offset = 0; offset < 7; offset += 3) {
        auto r =
            api.get("/api/coffer?cofferType=private&offset=" + std::to_string(offset) + "&limit=3");
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.json["total"], 7);
        for (const auto& n : names(r.json["data"]))
            seen.push_back(n);
    }
    // The pages joined must be the full sequence: an item repeated or skipped at a page border
    // would show up here.
    EXPECT_THAT(seen, ElementsAre("doc0", "doc1", "doc2", "doc3", "doc4", "doc5", "doc6"));
    // An offset equal to the total lies just past the last item, so the page is empty.
    EXPECT_EQ(api.get("/api/coffer?offset=7&limit=3").json["data"].size(), 0u);
}

TEST_F(DevServerTest, CofferTypeFiltersTheTopLevel) {
    createDocument("mine.txt");
    // Posted directly because createDocument() sends no cofferType. A document made without one
    // must turn up under "private", as mine.txt does below.
    api.post("/api/coffer/documents", {{"name", "shared.txt"}, {"cofferType", "tenant"}});

    EXPECT_THAT(names(api.get("/api/coffer?cofferType=private").json["data"]),
                ElementsAre("mine.txt"));
    EXPECT_THAT(names(api.get("/api/coffer?cofferType=tenant").json["data"]),
                ElementsAre("shared.txt"));
    // An empty cofferType filters nothing, so both documents are counted.
    EXPECT_EQ(api.get("/api/coffer?cofferType=").json["total"], 2);
}

TEST_F(DevServerTest, BadPagingIsRefusedWithTheField) {
    // Each query is paired with the parameter that must be blamed. Negative, fractional,
    // non-numeric and empty values are refused, and so are limits just outside the range, 0 and
    // 1001.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"offset=-1", "offset"}, {"limit=0", "limit"},     {"limit=1001", "limit"},
        {"limit=-5", "limit"},   {"offset=abc", "offset"}, {"limit=", "limit"},
        {"offset=1.5", "offset"}};
    for (const auto& [query, field] : cases) {
        auto r = api.get("/api/coffer?" + query);
        EXPECT_EQ(r.status, 400) << query;
        // The errors object is keyed by parameter name. If it is missing, operator[] gives null
        // and contains() returns false, so the check fails without an exception.
        EXPECT_TRUE(r.json["errors"].contains(field)) << query << " " << r.body;
    }
    // 1000 is the largest limit accepted, the neighbour of the refused 1001.
    EXPECT_EQ(api.get("/api/coffer?limit=1000").status, 200);
}

TEST_F(DevServerTest, ProjectContainerHoldsItsSubProjectsAndDocuments) {
    const auto project = createProject("Book");
    createProject("Drafts", project);
    createDocument("Scene.txt", project);
    // Has no parent, so it must stay out of the project's contents and be the one result of the
    // listing without a parentId.
    createDocument("Top.txt");

    auto r = api.get("/api/coffer/projects/" + project + "?offset=0&limit=100");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["id"], project);
    EXPECT_EQ(r.json["title"], "Book");
    EXPECT_EQ(r.json["objectType"], "project");
    EXPECT_EQ(r.json["status"], "ACTIVE");
    EXPECT_THAT(names(r.json["children"]), ElementsAre("Drafts"));
    EXPECT_EQ(r.json["children"][0]["parentId"], project);
    EXPECT_THAT(names(r.json["documents"]), ElementsAre("Scene.txt"));
    // One sub-project plus one document; the project itself is not counted. The documents listing
    // below counts documents alone and so gives 1.
    EXPECT_EQ(r.json["total"], 2);

    auto docs = api.get("/api/coffer/documents?parentId=" + project + "&offset=0&limit=100");
    EXPECT_THAT(names(docs.json["data"]), ElementsAre("Scene.txt"));
    EXPECT_EQ(docs.json["total"], 1);
    // Without a parent: the top-level documents only, never projects.
    EXPECT_THAT(names(api.get("/api/coffer/documents").json["data"]), ElementsAre("Top.txt"));
}

TEST_F(DevServerTest, ProjectChildrenCanBeServedAsIds) {
    const auto project = createProject("Book");
    const auto child = createProject("Drafts", project);
    // Switches children from objects to bare id strings. The fixture has a server of its own for
    // each test, so the setting needs no reset afterwards.
    api.control("PATCH", "/control/settings", {{"projectChildrenAs", "ids"}});

    auto r = api.get("/api/coffer/projects/" + project);
    EXPECT_EQ(r.json["children"], nlohmann::json::array({child}));
}

TEST_F(DevServerTest, ProjectEndpointRefusesDocumentsAndUnknownIds) {
    const auto doc = createDocument("a.txt");
    // A document's id exists but is no project, and it gets the same 404 as an id that was never
    // issued.
    EXPECT_EQ(api.get("/api/coffer/projects/" + doc).status, 404);
    auto r = api.get("/api/coffer/projects/nope");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.error(), "Project not found");
}

TEST_F(DevServerTest, TrashedItemsLeaveEveryListingButStayReadable) {
    // The project is trashed with a document inside. That document is never trashed itself, which
    // separates the two cases checked below.
    const auto project = createProject("Old");
    const auto inside = createDocument("inside.txt", project);
    const auto doc = createDocument("gone.txt");
    createDocument("kept.txt");

    ASSERT_EQ(api.patch("/api/coffer/projects/" + project, {{"trashed", true}}).status, 200);
    auto trashed = api.patch("/api/coffer/documents/" + doc, {{"trashed", true}});
    ASSERT_EQ(trashed.status, 200);
    // regex_match must cover the whole string, so the time has to be UTC with exactly three
    // decimals, such as 2025-01-02T03:04:05.000Z.
    EXPECT_TRUE(std::regex_match(trashed.json["deletedAt"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));

    auto top = api.get("/api/coffer?cofferType=private");
    EXPECT_THAT(names(top.json["data"]), ElementsAre("kept.txt"));
    EXPECT_EQ(top.json["total"], 1);
    // A later read returns the same deletedAt as the answer to the patch, so the moment of
    // trashing is stored and not worked out for each answer.
    EXPECT_EQ(api.get("/api/coffer/documents/" + doc).json["deletedAt"], trashed.json["deletedAt"]);
    EXPECT_EQ(api.get("/api/coffer/documents/" + inside).status, 200);

    auto restored = api.patch("/api/coffer/documents/" + doc, {{"trashed", false}});
    // Restoring removes the member altogether; a deletedAt of null would fail here.
    EXPECT_FALSE(restored.json.contains("deletedAt"));
    // kept.txt and the restored gone.txt. The project is still in the trash and does not count.
    EXPECT_EQ(api.get("/api/coffer").json["total"], 2);
}

// A trashed project's subtree is hidden from the listings by id too, however
// deep; its items still answer by id.
TEST_F(DevServerTest, ATrashedProjectsSubtreeLeavesTheListingsByIdToo) {
    const auto project = createProject("Old");
    const auto sub = createProject("Sub", project);
    const auto inside = createDocument("inside.txt", project);
    createDocument("deeper.txt", sub);
    ASSERT_EQ(api.patch("/api/coffer/projects/" + project, {{"trashed", true}}).status, 200);

    // Only the outer project was trashed. Asking for the inner one as well shows that the state of
    // an ancestor is enough to empty a listing.
    for (const auto& id : {project, sub}) {
        auto contents = api.get("/api/coffer/projects/" + id);
        ASSERT_EQ(contents.status, 200) << contents.body;
        EXPECT_TRUE(contents.json["children"].empty()) << contents.body;
        EXPECT_TRUE(contents.json["documents"].empty()) << contents.body;
        EXPECT_EQ(contents.json["total"], 0);
        auto docs = api.get("/api/coffer/documents?parentId=" + id);
        EXPECT_TRUE(docs.json["data"].empty()) << docs.body;
        EXPECT_EQ(docs.json["total"], 0);
    }
    EXPECT_EQ(api.get("/api/coffer/documents/" + inside).status, 200);

    // Restoring the outer project alone must bring back deeper.txt two levels down, as neither it
    // nor its direct parent was ever patched.
    ASSERT_EQ(api.patch("/api/coffer/projects/" + project, {{"trashed", false}}).status, 200);
    EXPECT_THAT(names(api.get("/api/coffer/documents?parentId=" + sub).json["data"]),
                ElementsAre("deeper.txt"));
}

TEST_F(DevServerTest, AUserSeesNothingOfAnotherUsersItems) {
    const auto project = createProject("Private");
    const auto doc = createDocument("secret.txt", project);
    TestClient bob(server, server.createUser("bob").accessToken);

    // Listings answer bob with zero items, even when he names a parent that belongs to alice.
    EXPECT_EQ(bob.get("/api/coffer").json["total"], 0);
    EXPECT_EQ(bob.get("/api/coffer/documents?parentId=" + project).json["total"], 0);
    for (const std::string& path :
         std::vector<std::string>{"/api/coffer/projects/" + project, "/api/coffer/documents/" + doc,
                                  "/api/coffer/documents/" + doc + "/download"}) {
        // The answer is 404 and not 403, so bob cannot tell an item of alice's from an id that
        // does not exist.
        EXPECT_EQ(bob.get(path).status, 404) << path;
    }
    EXPECT_EQ(bob.patch("/api/coffer/documents/" + doc, {{"name", "mine.txt"}}).status, 404);
    EXPECT_EQ(bob.del("/api/coffer/projects/" + project).status, 404);
    // A foreign parent is refused on creation too; otherwise bob could place a document inside
    // alice's project.
    EXPECT_EQ(bob.post("/api/coffer/documents", {{"name", "x"}, {"parentId", project}}).status,
              404);
    // Read back as alice: the refused rename has left the name as it was.
    EXPECT_EQ(api.get("/api/coffer/documents/" + doc).json["name"], "secret.txt");
}
