/*
 * Checks how JSON bodies are decoded into project containers and folder documents, and how request
 * paths are put together. Each test hands literal input to the function under test and compares
 * the result, so the cases share no state and can run in any order. Unreadable input shows in two
 * ways: a child list that cannot be read is left out of the result, while a wrong id, total or
 * title throws JsonDecodingError.
 */
#include <gtest/gtest.h>

#include "core/model/JsonDecoding.h"
#include "platform/Dates.h"
#include "service_client/ProjectContainer.h"
#include "service_client/ServicePaths.h"

using nlohmann::json;

namespace {

json document(const std::string& id) {
    return {{"id", id},
            {"createdAt", "2025-01-01T00:00:00.000Z"},
            {"updatedAt", "2025-01-01T00:00:00.000Z"},
            {"name", id + ".txt"}};
}

TEST(ProjectContainer, ChildrenComeAsObjectsOrIdsAndABadListReadsAsNeither) {
    const json objects = {{"id", "p"}, {"children", {document("a"), document("b")}}};
    const json ids = {{"id", "p"}, {"children", {"c1", "c2"}}, {"documents", json::array()}};
    // The second child has no id, and that spoils the whole list: the readable first child is not
    // kept on its own.
    const json bad = {{"id", "p"}, {"children", {document("a"), {{"name", "no id"}}}}};
    // One number among the ids has the same effect. The null total must read as no total rather
    // than fail the body.
    const json mixed = {{"id", "p"}, {"children", {"c1", 3}}, {"total", nullptr}};

    const auto fromObjects = ProjectContainer::fromJson(objects);
    ASSERT_TRUE(fromObjects.childrenObjects);
    EXPECT_EQ(fromObjects.childrenObjects->size(), 2u);
    EXPECT_FALSE(fromObjects.childrenIds);
    EXPECT_FALSE(fromObjects.documentObjects || fromObjects.documentIds);

    const auto fromIds = ProjectContainer::fromJson(ids);
    EXPECT_FALSE(fromIds.childrenObjects);
    EXPECT_EQ(fromIds.childrenIds, (std::vector<std::string>{"c1", "c2"}));
    // An empty array fits both forms and is read as an empty object list. That differs from an
    // absent key, which leaves both fields unset, as with the documents of the first body.
    ASSERT_TRUE(fromIds.documentObjects);
    EXPECT_TRUE(fromIds.documentObjects->empty());

    for (const json& body : {bad, mixed}) {
        const auto container = ProjectContainer::fromJson(body);
        EXPECT_FALSE(container.childrenObjects || container.childrenIds) << body.dump();
        EXPECT_FALSE(container.total);
    }
}

TEST(ProjectContainer, AMissingIdOrATextTotalFailsTheBody) {
    for (const json& body : {json{{"children", json::array()}}, json{{"id", 5}},
                             json{{"id", "p"}, {"total", "12"}}, json::array()}) {
        EXPECT_THROW(ProjectContainer::fromJson(body), JsonDecodingError) << body.dump();
    }
    // A number is taken as it is; the text "12" above is not converted.
    EXPECT_EQ(ProjectContainer::fromJson({{"id", "p"}, {"total", 12}}).total, 12);
}

TEST(FolderDocument, CarriesWhatTheSubProjectSaysAndFillsTheRest) {
    // The quarter second must not show in the dates filled in below, which end at whole seconds.
    const qn::TimePoint now = qn::fromSecondsSince1970(1'700'000'000.25);
    const json full = {{"title", "Reports"},
                       {"userId", "u1"},
                       {"tenantId", "t1"},
                       {"createdAt", "2024-05-01T10:00:00.000Z"},
                       {"updatedAt", "2024-06-01T10:00:00.000Z"},
                       {"status", 7},
                       {"parentId", "root"},
                       {"fileSize", 99},
                       {"children", {"x"}}};
    const CofferDocument carried = folderDocumentFromProjectBody("c1", full, now);
    EXPECT_EQ(carried.id, "c1");
    EXPECT_EQ(carried.name, "Reports");
    EXPECT_EQ(carried.userId, "u1");
    EXPECT_EQ(carried.tenantId, "t1");
    EXPECT_EQ(carried.createdAt, "2024-05-01T10:00:00.000Z");
    EXPECT_EQ(carried.updatedAt, "2024-06-01T10:00:00.000Z");
    // A numeric status turns into text with a prefix, so 7 gives STATUS_7. A body without a status
    // gives ACTIVE, as the second document shows.
    EXPECT_EQ(carried.status, "STATUS_7");
    EXPECT_EQ(carried.objectType, "project");
    // The body's size of 99, its parent and its children are deliberately not carried over.
    EXPECT_EQ(carried.fileSize, 0);
    EXPECT_EQ(carried.cofferType, "tenant");
    EXPECT_TRUE(carried.tags.empty());
    EXPECT_FALSE(carried.parentId);
    EXPECT_FALSE(carried.children || carried.childrenIds);

    const CofferDocument filled = folderDocumentFromProjectBody("c2", {{"title", "Bare"}}, now);
    EXPECT_EQ(filled.userId, "");
    EXPECT_EQ(filled.createdAt, "2023-11-14T22:13:20Z");
    EXPECT_EQ(filled.updatedAt, "2023-11-14T22:13:20Z");
    EXPECT_EQ(filled.status, "ACTIVE");

    // A name does not stand in for the title, and the title must be text.
    for (const json& body : {json{{"name", "no title"}}, json{{"title", 3}}, json("text")})
        EXPECT_THROW(folderDocumentFromProjectBody("c3", body, now), JsonDecodingError);
}

TEST(ServicePaths, IdsStayOneSegmentAndQueryItemsKeepTheirOrder) {
    using qn::service_paths::escapeSegment;
    EXPECT_EQ(escapeSegment("abc-123_X.~"), "abc-123_X.~");
    // The dots stay, but the slashes are escaped, so the id cannot climb out of its path segment.
    EXPECT_EQ(escapeSegment("../../x"), "..%2F..%2Fx");
    EXPECT_EQ(escapeSegment("a b?c#d"), "a%20b%3Fc%23d");
    EXPECT_EQ(
        qn::service_paths::withQuery("https://h/api/coffer",
                                     {{"cofferType", "my type"}, {"offset", "0"}, {"limit", "50"}}),
        "https://h/api/coffer?cofferType=my%20type&offset=0&limit=50");
    // Without items no question mark is added.
    EXPECT_EQ(qn::service_paths::withQuery("https://h/x", {}), "https://h/x");
    EXPECT_TRUE(qn::service_paths::isFormable("/api/coffer"));
    EXPECT_TRUE(qn::service_paths::isFormable("https://h/api/coffer"));
    EXPECT_FALSE(qn::service_paths::isFormable("https://bad host/api"));
}

}  // namespace
