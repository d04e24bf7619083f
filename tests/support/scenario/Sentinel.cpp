/*
 * Plants a folder with one file next to the sync folder, then compares both the file's text and
 * the folder's names, so that an overwritten, removed or added entry fails the test.
 */
#include "support/scenario/Sentinel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TempHome.h"

namespace qn::testing {

Sentinel::Sentinel(const std::filesystem::path& syncFolder)
    : folder_(syncFolder.parent_path() / "sentinel") {
    writeFile(folder_ / "keep.txt", "keep");
}

void Sentinel::expectUntouched() const {
    EXPECT_EQ(readFile(folder_ / "keep.txt"), "keep");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"keep.txt"});
}

}  // namespace qn::testing
