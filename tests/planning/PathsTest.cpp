/*
 * Pins, with small tables of path strings, how planning turns a cloud document into a local path,
 * tells whether that path lies inside the sync folder, and takes a folder off the front of a path.
 */
#include <gtest/gtest.h>

#include "PlanningFixture.h"
#include "planning/QNPlanPaths.h"

namespace qn::testing {
namespace {

using namespace qn::planning;

const std::string kDecomposed = "Re\xCC\x81sume\xCC\x81.txt";  // e + combining acute
const std::string kComposed = "R\xC3\xA9sum\xC3\xA9.txt";

TEST(ExpectedLocalPath, PlacesTheCloudPathInsideTheFolder) {
    struct Case {
        std::optional<std::string> fullPath;
        std::string name;
        std::string expected;
        bool inside;
    };
    // "../Q1.txt" climbs out to /Users/a/Q1.txt and "/" gives the folder itself. Both still come
    // back as paths, so it is the isStrictlyBelow check that tells them from usable targets.
    const std::vector<Case> cases = {
        {"/Reports/Q1.txt", "Q1.txt", "/Users/a/SyncFolder/Reports/Q1.txt", true},
        {"//Reports/Q1.txt/", "Q1.txt", "/Users/a/SyncFolder/Reports/Q1.txt", true},
        {std::nullopt, "Q1.txt", "/Users/a/SyncFolder/Q1.txt", true},
        {"Reports/../Q1.txt", "Q1.txt", "/Users/a/SyncFolder/Q1.txt", true},
        {"../Q1.txt", "Q1.txt", "/Users/a/Q1.txt", false},
        {"/", "root", "/Users/a/SyncFolder", false},
        {"/Docs/" + kDecomposed, kDecomposed, "/Users/a/SyncFolder/Docs/" + kComposed, true},
    };
    for (const auto& c : cases) {
        CofferDocument doc;
        doc.fullPath = c.fullPath;
        doc.name = c.name;
        const auto path = computeExpectedLocalPath(doc, "/Users/a/SyncFolder/");
        EXPECT_EQ(path, c.expected) << c.fullPath.value_or("(none)");
        EXPECT_EQ(isStrictlyBelow("/Users/a/SyncFolder", path), c.inside) << path;
    }
}

TEST(RelativePathUnder, RemovesTheFolderOnlyAsALeadingWholeComponent) {
    // The second data/s stays: one leading match is taken off, not each occurrence.
    EXPECT_EQ(relativePathUnder("/data/s", "/data/s/x/data/s/y.txt"), "x/data/s/y.txt");
    EXPECT_EQ(relativePathUnder("/data/s", "/data/s"), "");
    // /data/sx starts with the same text but is another folder, hence no result.
    EXPECT_EQ(relativePathUnder("/data/s", "/data/sx/y.txt"), std::nullopt);
    EXPECT_EQ(relativePathUnder("/data/s", "/other/data/s/y.txt"), std::nullopt);
}

}  // namespace
}  // namespace qn::testing
