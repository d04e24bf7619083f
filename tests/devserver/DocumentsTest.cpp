// Documents and projects: create, read, rename, move, trash, delete, and the
// refusals that leave the store unchanged.
#include <gmock/gmock.h>

#include <regex>

#include "TestClient.h"

using namespace qn::devserver::test;

namespace {

// Sends document and project requests to the fixture's server and reads the state back afterwards,
// so that a refusal is also shown to have changed nothing. createDocument() leaves a document
// without content, in PENDING, while uploadDocument() gives it content; name clashes and storage
// totals depend on that difference. Projects and documents share one id space for reading, so
// projects are often fetched through the documents route. The pattern here describes the server's
// times, UTC with exactly three decimals, for values a test cannot know beforehand.
const std::regex kServiceTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");

}  // namespace

TEST_F(DevServerTest, CreatedDocumentCarriesTheFieldsTheClientReads) {
    const auto project = createProject("Book");
    auto r = api.post("/api/coffer/documents", {{"name", "Scene 1.txt"},
                                                {"tags", nlohmann::json::array()},
                                                {"cofferType", "private"},
                                                {"modifiedAt", "2025-03-01T14:05:09Z"},
                                                {"parentId", project}});
    ASSERT_EQ(r.status, 201) << r.body;
    // d is a const reference into r.json, so [] may only be used for keys that exist; md5 and
    // deletedAt are checked with contains() instead.
    const auto& d = r.json;
    EXPECT_FALSE(d["id"].get<std::string>().empty());
    EXPECT_EQ(d["userId"], alice.userId);
    EXPECT_EQ(d["name"], "Scene 1.txt");
    EXPECT_EQ(d["objectType"], "document");
    EXPECT_EQ(d["parentId"], project);
    EXPECT_EQ(d["cofferType"], "private");
    // Creating a document only registers it. It has no size and no MD5 until content is sent to
    // uploadUrl.
    EXPECT_EQ(d["status"], "PENDING");
    EXPECT_EQ(d["fileSize"], 0);
    EXPECT_EQ(d["tags"], nlohmann::json::array());
    EXPECT_EQ(d["updatedAt"], "2025-03-01T14:05:09.000Z");
    // The creation time comes from the server, so only its form can be checked, whereas updatedAt
    // repeats the modifiedAt that was sent.
    EXPECT_TRUE(std::regex_match(d["createdAt"].get<std::string>(), kServiceTime));
    EXPECT_FALSE(d.contains("md5"));
    EXPECT_FALSE(d.contains("deletedAt"));
    EXPECT_THAT(d["uploadUrl"].get<std::string>(),
                ::testing::StartsWith(server.baseUrl() + "/storage/"));

    // Without a parent the field is missing altogether, not null.
    auto top = api.post("/api/coffer/documents", {{"name", "top.txt"}});
    EXPECT_FALSE(top.json.contains("parentId"));
}

TEST_F(DevServerTest, RenameMoveAndUpdateChangeTheDocument) {
    const auto a = createProject("A");
    const auto doc = createDocument("draft.txt");

    auto renamed = api.patch("/api/coffer/documents/" + doc, {{"name", "final.txt"}});
    ASSERT_EQ(renamed.status, 200) << renamed.body;
    EXPECT_EQ(renamed.json["name"], "final.txt");
    // A rename alone hands out no upload address; the update at the end, which also sends
    // modifiedAt, does.
    EXPECT_FALSE(renamed.json.contains("uploadUrl"));

    auto moved = api.patch("/api/coffer/documents/" + doc, {{"parentId", a}});
    EXPECT_EQ(moved.json["parentId"], a);
    // An explicit null means the top level. It differs from leaving parentId out, which the rename
    // above did.
    auto back = api.patch("/api/coffer/documents/" + doc, {{"parentId", nullptr}});
    EXPECT_FALSE(back.json.contains("parentId"));

    // The update before new content: the given time, and a fresh upload address.
    auto updated = api.patch("/api/coffer/documents/" + doc,
                             {{"name", "final.txt"}, {"modifiedAt", "2024-05-01T09:30:00Z"}});
    ASSERT_EQ(updated.status, 200) << updated.body;
    EXPECT_EQ(updated.json["updatedAt"], "2024-05-01T09:30:00.000Z");
    // The name sent is the one the document already has, and that does not count as a clash with
    // itself.
    EXPECT_TRUE(updated.json.contains("uploadUrl"));
}

TEST_F(DevServerTest, ProjectsRenameMoveAndRefuseToMoveBelowThemselves) {
    // The tree is Outer > Inner > Deepest. Three levels are needed so that one of the refused
    // targets is not a direct child.
    const auto outer = createProject("Outer");
    const auto inner = createProject("Inner", outer);
    const auto deepest = createProject("Deepest", inner);

    EXPECT_EQ(api.patch("/api/coffer/projects/" + inner, {{"title", "Middle"}}).json["title"],
              "Middle");
    // Into itself or below itself, by the API or by another device: refused,
    // and the tree stays as it was.
    for (const auto& target : {outer, deepest}) {
        auto r = api.patch("/api/coffer/projects/" + outer, {{"parentId", target}});
        EXPECT_EQ(r.status, 409) << r.body;
        EXPECT_EQ(r.error(), "A project cannot move into itself or one of its sub-projects");
        auto c = api.control("PATCH", "/control/items/" + outer, {{"parentId", target}});
        EXPECT_EQ(c.status, 409) << c.body;
        EXPECT_EQ(c.error(), "A project cannot move into itself or one of its sub-projects");
    }
    // The listing holds top-level items only, so 1 means that Outer is still there and nothing
    // else has come up beside it.
    EXPECT_EQ(api.get("/api/coffer?cofferType=private").json["total"], 1);
    EXPECT_EQ(api.get("/api/coffer/documents/" + deepest).json["parentId"], inner);
    auto moved = api.patch("/api/coffer/projects/" + deepest, {{"parentId", nullptr}});
    EXPECT_FALSE(moved.json.contains("parentId"));
    // This JSON value is not const, so [] yields null for a missing key; the check passes for a
    // parent that is absent as well as for one that is null.
    EXPECT_EQ(api.get("/api/coffer/documents/" + outer).json["parentId"], nullptr);
}

TEST_F(DevServerTest, BadNamesAreRefusedAndNothingIsCreated) {
    // The explicit length 3 keeps the NUL inside "a\0b". The last name, with 256 characters, is
    // one over the limit; 255 are accepted at the end of the test.
    const std::vector<std::string> bad{
        "", ".", "..", "a/b", "../x", std::string("a\0b", 3), "tab\there", std::string(256, 'n')};
    for (const auto& name : bad) {
        auto doc = api.post("/api/coffer/documents", {{"name", name}});
        EXPECT_EQ(doc.status, 400) << doc.body;
        // The error is filed under the field the client sent, so the same bad name is reported as
        // "name" for a document and as "title" for a project.
        EXPECT_TRUE(doc.json["errors"].contains("name")) << doc.body;
        auto project = api.post("/api/coffer/projects", {{"title", name}});
        EXPECT_EQ(project.status, 400) << project.body;
        EXPECT_TRUE(project.json["errors"].contains("title")) << project.body;
    }
    // Bytes that are not UTF-8 cannot even make JSON text.
    EXPECT_EQ(api.send("POST", "/api/coffer/documents", "{\"name\": \"\xff\xfe\"}").status, 400);

    // Checked before the valid names are created, so the total must be exactly 0.
    EXPECT_EQ(api.get("/api/coffer").json["total"], 0);
    EXPECT_EQ(api.post("/api/coffer/documents", {{"name", std::string(255, 'n')}}).status, 201);
    EXPECT_EQ(api.post("/api/coffer/documents", {{"name", "caf\u00e9 \u2014 ok"}}).status, 201);
}

TEST_F(DevServerTest, NameClashesAreConflictsAndPendingUploadsAreNamed) {
    const auto folder = createProject("Folder");
    createDocument("a.txt", folder);
    // The first "a.txt" never received content: a pending upload.
    auto pending = api.post("/api/coffer/documents", {{"name", "a.txt"}, {"parentId", folder}});
    EXPECT_EQ(pending.status, 400);
    EXPECT_THAT(pending.error(), ::testing::HasSubstr("pending upload"));

    // This document has content, so the same kind of clash is now a 409 and no longer the 400 of a
    // pending upload.
    uploadDocument(api, "b.txt", "content", {{"parentId", folder}});
    auto clash = api.post("/api/coffer/documents", {{"name", "b.txt"}, {"parentId", folder}});
    EXPECT_EQ(clash.status, 409);
    EXPECT_THAT(clash.error(), ::testing::HasSubstr("already exists"));
    // Projects and documents share the names of a folder: a project cannot take the name of a
    // document in it.
    EXPECT_EQ(api.post("/api/coffer/projects", {{"title", "b.txt"}, {"parentId", folder}}).status,
              409);
    EXPECT_EQ(api.post("/api/coffer/projects", {{"title", "Folder"}}).status, 409);

    // Names differ by exact bytes: case and other folders are free.
    EXPECT_EQ(api.post("/api/coffer/documents", {{"name", "B.txt"}, {"parentId", folder}}).status,
              201);
    EXPECT_EQ(api.post("/api/coffer/documents", {{"name", "b.txt"}}).status, 201);
    // Renaming or moving onto a taken name is a conflict too.
    const auto c = createDocument("c.txt", folder);
    EXPECT_EQ(api.patch("/api/coffer/documents/" + c, {{"name", "b.txt"}}).status, 409);
    const auto top = createDocument("a.txt");
    // The name in the folder belongs to the pending "a.txt". Creating a second one gave 400, but
    // moving onto it is an ordinary conflict.
    EXPECT_EQ(api.patch("/api/coffer/documents/" + top, {{"parentId", folder}}).status, 409);
    EXPECT_EQ(api.get("/api/coffer/documents/" + c).json["name"], "c.txt");
}

TEST_F(DevServerTest, TrashedNamesAreFreeAndRestoringOntoATakenNameConflicts) {
    // The trashed document keeps its name while a new one takes it, so the two clash only when the
    // old one comes back.
    const auto old = createDocument("notes.txt");
    api.patch("/api/coffer/documents/" + old, {{"trashed", true}});
    ASSERT_EQ(api.post("/api/coffer/documents", {{"name", "notes.txt"}}).status, 201);
    auto restore = api.patch("/api/coffer/documents/" + old, {{"trashed", false}});
    EXPECT_EQ(restore.status, 409);
    // The refused restore leaves the document in the trash; deletedAt is what marks it.
    EXPECT_TRUE(api.get("/api/coffer/documents/" + old).json.contains("deletedAt"));
    // Trashing twice is harmless.
    EXPECT_EQ(api.patch("/api/coffer/documents/" + old, {{"trashed", true}}).status, 200);
}

TEST_F(DevServerTest, MalformedRequestsAreRefusedWithAJsonError) {
    const auto doc = createDocument("a.txt");
    struct Case {
        std::string method, path, body;
        int status;
    };
    // The PATCH rows that expect 400 use the id of a real document, so the body alone is to blame.
    // An unknown id gives 404, also when it is only named as parentId, and so does deleting a
    // document through the projects route.
    const std::vector<Case> cases{
        {"POST", "/api/coffer/documents", "{not json", 400},
        {"POST", "/api/coffer/documents", "[1,2]", 400},
        {"POST", "/api/coffer/documents", "{}", 400},
        {"POST", "/api/coffer/documents", R"({"name": 5})", 400},
        {"POST", "/api/coffer/documents", R"({"name": "x", "tags": "t"})", 400},
        {"POST", "/api/coffer/documents", R"({"name": "x", "modifiedAt": "yesterday"})", 400},
        {"POST", "/api/coffer/documents", R"({"name": "x", "parentId": "nope"})", 404},
        {"POST", "/api/coffer/projects", R"({"description": "no title"})", 400},
        {"PATCH", "/api/coffer/documents/" + doc, "{}", 400},
        {"PATCH", "/api/coffer/documents/" + doc, R"({"trashed": "yes"})", 400},
        {"PATCH", "/api/coffer/documents/" + doc, R"({"parentId": 7})", 400},
        {"PATCH", "/api/coffer/documents/nope", R"({"name": "y"})", 404},
        {"DELETE", "/api/coffer/documents/nope", "", 404},
        {"DELETE", "/api/coffer/projects/" + doc, "", 404},
        {"GET", "/api/coffer/nothing/here", "", 404},
    };
    for (const auto& c : cases) {
        auto r = api.send(c.method, c.path, c.body);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body;
        EXPECT_FALSE(r.error().empty()) << c.method << " " << c.path << " " << r.body;
    }
    // Several refused bodies had the valid name "x", and others addressed this document. One
    // unchanged item shows that none of them took partial effect.
    auto same = api.get("/api/coffer/documents/" + doc).json;
    EXPECT_EQ(same["name"], "a.txt");
    EXPECT_EQ(api.get("/api/coffer").json["total"], 1);
}

TEST_F(DevServerTest, FarTooLargeBodiesAreRefusedAndTheConnectionGoesOn) {
    // The body is valid JSON of a little over 4 MiB. Its name is also far too long, which would
    // give 400, so a 413 shows that the size is judged first.
    const std::string huge = R"({"name": ")" + std::string(4 << 20, 'x') + R"("})";
    auto r = api.send("POST", "/api/coffer/documents", huge);
    EXPECT_EQ(r.status, 413);
    EXPECT_FALSE(r.error().empty());
    // Bodies sent where nothing takes them are not kept either.
    for (const std::string method : {"PUT", "POST", "PATCH"}) {
        // An unknown path answers 404 whatever the size of the body.
        EXPECT_EQ(api.send(method, "/api/nowhere", huge).status, 404) << method;
    }
    // Where a connection is kept open, leftover bytes of a refused body would be taken for the
    // next request, so a normal answer here shows that they were dealt with.
    EXPECT_EQ(api.get("/api/coffer").status, 200);
    EXPECT_EQ(api.get("/api/coffer").json["total"], 0);
}

TEST_F(DevServerTest, DeletingAProjectRemovesItsWholeSubtree) {
    const auto project = createProject("P");
    const auto sub = createProject("S", project);
    // The document lies two levels below the deleted project, so removing direct children only
    // would leave it behind.
    const auto doc = uploadDocument(api, "d.txt", "bytes", {{"parentId", sub}});
    const auto keep = createDocument("keep.txt");

    auto r = api.del("/api/coffer/projects/" + project);
    EXPECT_EQ(r.status, 204);
    EXPECT_TRUE(r.body.empty());
    for (const auto& id : {project, sub, doc["id"].get<std::string>()}) {
        EXPECT_EQ(api.get("/api/coffer/documents/" + id).status, 404) << id;
    }
    EXPECT_EQ(api.get("/api/coffer/documents/" + keep).status, 200);
    // The total reaches 0 although keep.txt still exists, because that document never received
    // content.
    EXPECT_EQ(api.get("/api/usage").json["usage"]["storage"]["total"], 0);
    EXPECT_EQ(api.del("/api/coffer/documents/" + keep).status, 204);
    EXPECT_EQ(api.get("/api/coffer").json["total"], 0);
}

TEST_F(DevServerTest, ParentsMustBeLiveProjectsOfTheUser) {
    const auto doc = createDocument("file.txt");
    const auto trashed = createProject("Trash me");
    api.patch("/api/coffer/projects/" + trashed, {{"trashed", true}});

    // The two refusals differ: a parent that is no project counts as not found, while a project in
    // the trash is found but refused with 400.
    EXPECT_EQ(api.post("/api/coffer/documents", {{"name", "x"}, {"parentId", doc}}).status, 404);
    EXPECT_EQ(api.post("/api/coffer/documents", {{"name", "x"}, {"parentId", trashed}}).status,
              400);
    // Moving an existing document is held to the same rule as creating one.
    EXPECT_EQ(api.patch("/api/coffer/documents/" + doc, {{"parentId", trashed}}).status, 400);
}
