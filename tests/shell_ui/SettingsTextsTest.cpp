/*
 * Checks placeholder filling twice: through the bare function with a table of cases, then through
 * a texts object whose lookup is a lambda, so no bundle is read.
 */
#include <gtest/gtest.h>

#include "shell_ui/texts/QNTexts.h"

namespace {

TEST(SettingsTextsTest, PlaceholdersAreFilledInOrderAndArgumentsStayLiteral) {
    // Too few arguments leave the later placeholder standing, so a single 5 turns "%d of %d" into
    // "5 of %d". A surplus argument is dropped.
    const struct {
        const char* pattern;
        std::vector<std::string> arguments;
        const char* expected;
    } cases[] = {
        {"%d files, %d folders", {"12", "3"}, "12 files, 3 folders"},
        {"Used: %@", {"2 MB / 1 GB"}, "Used: 2 MB / 1 GB"},
        {"%lld and %ld and %i", {"1", "2", "3"}, "1 and 2 and 3"},
        {"100%% of %d", {"7"}, "100% of 7"},
        {"%d of %d", {"5"}, "5 of %d"},
        {"No placeholder", {"ignored"}, "No placeholder"},
        {"Error: %@", {"50%d done %@"}, "Error: 50%d done %@"},
        {"trailing %", {"x"}, "trailing %"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qnFillPlaceholders(c.pattern, c.arguments), c.expected) << c.pattern;
}

TEST(SettingsTextsTest, TwoNumbersFillOneKeyAndAMissingKeyShowsAsTheKey) {
    // For a key without a text the lookup hands back the key itself, which is what the second
    // expectation sees.
    const QNTexts texts([](const std::string& key) {
        return key == "settings.status.local" ? std::string("%d files, %d folders") : key;
    });
    EXPECT_EQ(texts.format("settings.status.local", std::vector<std::string>{"4", "2"}),
              "4 files, 2 folders");
    EXPECT_EQ(texts.format("settings.header.title", std::vector<std::string>{}),
              "settings.header.title");
}

}  // namespace
