/*
 * Checks project listings against a tree on the local back end: what was created must come back
 * whole, and a failure inside must surface as an error. plantTree creates items through the
 * service and returns the expected map from path to type. walk pages through the listing and
 * builds the same kind of map, so one comparison covers names, nesting and types.
 */
#include <gtest/gtest.h>

#include <map>

#include "EndToEndFixture.h"

using namespace qn::testing;

namespace {

// Every item below `projectId` (the top level when absent), walked page by
// page with a small page size: "path" -> objectType.
void walk(QNAPIService& service, const std::optional<std::string>& projectId,
          const std::string& prefix, std::map<std::string, std::string>& out, int64_t limit) {
    // Only an empty page ends the walk; a short one does not. Six items with a limit of 2 take
    // four requests, at offsets 0, 2, 4 and 6.
    for (int64_t offset = 0;; offset += limit) {
        const QNListingPage page = projectId
                                       ? service.fetchProjectContents(*projectId, offset, limit)
                                       : service.fetchCofferDocuments("", offset, limit);
        if (page.documents.empty())
            return;
        for (const auto& doc : page.documents) {
            const std::string path = prefix + doc.name;
            // The path is the key, so an item listed twice leaves one entry.
            out[path] = doc.objectType;
            if (doc.objectType == "project")
                walk(service, doc.id, path + "/", out, limit);
        }
    }
}

// Three levels, each with more items than one page of 2 holds.
std::map<std::string, std::string> plantTree(QNAPIService& service) {
    std::map<std::string, std::string> expected;
    const auto now = std::chrono::system_clock::now();
    // A std::function because the lambda calls itself. It captures by reference, so it may run
    // only while these locals live.
    std::function<void(const std::optional<std::string>&, const std::string&, int)> fill =
        [&](const std::optional<std::string>& parent, const std::string& prefix, int depth) {
            for (int i = 0; i < 3; ++i) {
                const std::string name = "doc" + std::to_string(i) + ".txt";
                service.createDocument(name, "", now, parent);
                expected[prefix + name] = "document";
            }
            // The third level gets documents but no folders, which ends the recursion.
            if (depth == 3)
                return;
            for (int i = 0; i < 3; ++i) {
                const std::string title = "folder" + std::to_string(i);
                const CofferDocument project = service.createProject(title, std::nullopt, parent);
                expected[prefix + title] = "project";
                fill(project.id, prefix + title + "/", depth + 1);
            }
        };
    fill(std::nullopt, "", 1);
    return expected;
}

TEST_F(EndToEnd, ATreeOfSeveralLevelsAndPagesListsWholeWithChildrenAsObjectsOrIds) {
    const auto expected = plantTree(*service);
    // Three documents and three folders on the first two levels, three documents on the third.
    ASSERT_EQ(expected.size(), 6u + 3 * (6 + 3 * 3));

    for (const char* form : {"objects", "ids"}) {
        // The tree is planted once; both answer forms must yield the same map.
        control("PATCH", "/control/settings", {{"projectChildrenAs", form}});
        std::map<std::string, std::string> listed;
        walk(*service, std::nullopt, "", listed, 2);
        EXPECT_EQ(listed, expected) << "children as " << form;
    }
}

TEST_F(EndToEnd, AFailingSubProjectStopsTheListingInsteadOfHidingItsFolder) {
    const CofferDocument top = service->createProject("Top", std::nullopt, std::nullopt);
    const CofferDocument inner = service->createProject("Inner", std::nullopt, top.id);
    service->createDocument("x.txt", "", std::chrono::system_clock::now(), inner.id);
    control("PATCH", "/control/settings", {{"projectChildrenAs", "ids"}});
    // The sub-project's own request keeps failing beyond the retries.
    addFault({{"path", "/api/coffer/projects/" + inner.id}, {"status", 503}});
    try {
        // The inner project must not be left out silently, so any normal return counts as a
        // failure.
        service->fetchProjectContents(top.id, 0, 100);
        ADD_FAILURE() << "a page without the folder was returned";
    } catch (const QNError& error) {
        EXPECT_EQ(error.code(), 503);
    }
}

}  // namespace
