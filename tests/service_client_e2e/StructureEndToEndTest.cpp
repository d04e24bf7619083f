/*
 * Takes projects and documents through their life on the local back end: create, rename, move,
 * trash, restore, delete, and a rename that is refused. Changes are checked by the item a call
 * returns, by a fresh listing from namesIn, or by both. The steps of the first test build on each
 * other, so their order matters.
 */
#include <gtest/gtest.h>

#include <set>

#include "EndToEndFixture.h"

using namespace qn::testing;

namespace {

// Reads a single page of up to 1000 items. The set makes order irrelevant, but two items with one
// name count once.
std::set<std::string> namesIn(QNAPIService& service, const std::optional<std::string>& projectId) {
    std::set<std::string> names;
    const QNListingPage page = projectId ? service.fetchProjectContents(*projectId, 0, 1000)
                                         : service.fetchCofferDocuments("", 0, 1000);
    for (const auto& doc : page.documents)
        names.insert(doc.name);
    return names;
}

// Gives the code of the error the call raised, or 0 if it returned normally, so a call that
// succeeds cannot match an expected 404. Other exception types pass through.
int64_t statusOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const QNError& error) {
        return error.code();
    }
    return 0;
}

using Names = std::set<std::string>;

TEST_F(EndToEnd, CreateRenameMoveTrashRestoreAndDelete) {
    const CofferDocument docs = service->createProject("Docs", "Papers", std::nullopt);
    const CofferDocument sub = service->createProject("Sub", std::nullopt, docs.id);
    EXPECT_EQ(docs.objectType, "project");
    EXPECT_EQ(sub.parentId, docs.id);

    const auto file = home.root() / "a.txt";
    writeFile(file, "alpha");
    const CofferDocument a = uploadDocument("a.txt", file, sub.id);
    EXPECT_EQ(a.status, "UPLOADED");
    // The text "alpha" written above is five bytes long.
    EXPECT_EQ(a.fileSize, 5);
    EXPECT_EQ(namesIn(*service, sub.id), Names{"a.txt"});

    EXPECT_EQ(service->renameDocument(a.id, "b.txt").name, "b.txt");
    EXPECT_EQ(service->moveDocument(a.id, docs.id).parentId, docs.id);
    EXPECT_EQ(namesIn(*service, docs.id), (Names{"Sub", "b.txt"}));
    EXPECT_FALSE(service->moveDocument(a.id, std::nullopt).parentId);
    EXPECT_EQ(namesIn(*service, std::nullopt), (Names{"Docs", "b.txt"}));

    EXPECT_TRUE(service->trashDocument(a.id, true).deletedAt);
    EXPECT_EQ(namesIn(*service, std::nullopt), Names{"Docs"});
    EXPECT_FALSE(service->trashDocument(a.id, false).deletedAt);
    EXPECT_EQ(namesIn(*service, std::nullopt), (Names{"Docs", "b.txt"}));

    EXPECT_EQ(service->renameProject(sub.id, "Inner").name, "Inner");
    EXPECT_FALSE(service->moveProject(sub.id, std::nullopt).parentId);
    // Sub, now called Inner, was just moved to the top level, so the listing there would show it
    // if trashing did not hide it.
    service->trashProject(sub.id, true);
    EXPECT_EQ(namesIn(*service, std::nullopt), (Names{"Docs", "b.txt"}));
    service->trashProject(sub.id, false);
    EXPECT_EQ(service->moveProject(sub.id, docs.id).parentId, docs.id);

    service->deleteDocument(a.id);
    EXPECT_EQ(statusOf([&] { service->getDocumentDetails(a.id); }), 404);
    // This document sits in sub, which sits in docs, so deleting docs must reach two levels down.
    const CofferDocument c =
        service->createDocument("c.txt", "", std::chrono::system_clock::now(), sub.id);
    service->deleteProject(docs.id);
    EXPECT_EQ(statusOf([&] { service->getDocumentDetails(sub.id); }), 404);
    EXPECT_EQ(statusOf([&] { service->getDocumentDetails(c.id); }), 404);
    EXPECT_TRUE(namesIn(*service, std::nullopt).empty());
}

TEST_F(EndToEnd, ARefusedChangeReachesTheCallerWithTheServersMessage) {
    const CofferDocument docs = service->createProject("Docs", std::nullopt, std::nullopt);
    service->createProject("Taken", std::nullopt, docs.id);
    const CofferDocument other = service->createProject("Other", std::nullopt, docs.id);
    try {
        // Both projects have docs as their parent, so the new name clashes with a sibling.
        service->renameProject(other.id, "Taken");
        ADD_FAILURE() << "the clash was accepted";
    } catch (const QNError& error) {
        EXPECT_EQ(error.domain(), "APIError");
        EXPECT_EQ(error.code(), 409);
        EXPECT_NE(error.description().find("already exists"), std::string::npos);
    }
}

}  // namespace
