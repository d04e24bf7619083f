/*
 * Pins the raw texts and JSON forms of the settings enums, the labels of the conflict policies and
 * the equality of the status types. The raw texts are also what the settings store holds, so
 * changing one would make choices already saved unreadable. Reading an unknown text fails in two
 * ways: fromRawValue returns an empty optional, while the JSON conversion throws.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "core/config/QNBundle.h"
#include "core/config/QNSettingsEnums.h"
#include "support/TempHome.h"

TEST(SettingsEnums, RawTextsAreExact) {
    EXPECT_EQ(qn::fromRawValue<QNSyncMode>("cloud_only"), QNSyncMode::cloudOnly);
    EXPECT_EQ(qn::fromRawValue<QNSyncMode>("bidirectional"), QNSyncMode::bidirectional);
    // Matching is exact: the enumerator's own name, another letter case and the empty text are
    // refused, so the caller has to pick the default.
    for (const char* text : {"cloudOnly", "CLOUD_ONLY", "", "Bidirectional"})
        EXPECT_FALSE(qn::fromRawValue<QNSyncMode>(text)) << text;
    EXPECT_EQ(qn::fromRawValue<QNConflictPolicy>("keepBoth"), QNConflictPolicy::keepBoth);
    // The enums do not share one spelling style: cloud_only has an underscore, keepBoth has none.
    EXPECT_FALSE(qn::fromRawValue<QNConflictPolicy>("keep_both"));
    EXPECT_EQ(qn::fromRawValue<QNThemeMode>("night"), QNThemeMode::night);
    EXPECT_FALSE(qn::fromRawValue<QNThemeMode>("Night"));

    EXPECT_EQ(qn::rawValue(QNSyncMode::cloudOnly), "cloud_only");
    EXPECT_EQ(qn::id(QNConflictPolicy::keepNewest), "keepNewest");
    // Vectors compare element by element, so the order of allCases is checked along with its
    // content.
    EXPECT_EQ(qn::allCases<QNSyncMode>(),
              (std::vector{QNSyncMode::cloudOnly, QNSyncMode::bidirectional}));
    EXPECT_EQ(qn::allCases<QNConflictPolicy>(),
              (std::vector{QNConflictPolicy::keepNewest, QNConflictPolicy::keepLocal,
                           QNConflictPolicy::keepCloud, QNConflictPolicy::keepBoth}));
    EXPECT_EQ(qn::allCases<QNThemeMode>(),
              (std::vector{QNThemeMode::system, QNThemeMode::day, QNThemeMode::night}));
    std::unordered_set<QNThemeMode> set{QNThemeMode::day, QNThemeMode::day};
    EXPECT_EQ(set.size(), 1u);
}

TEST(SettingsEnums, JsonFormIsTheRawText) {
    EXPECT_EQ(nlohmann::json(QNThemeMode::night), nlohmann::json("night"));
    EXPECT_EQ(nlohmann::json(QNSyncMode::cloudOnly).dump(), "\"cloud_only\"");
    EXPECT_EQ(nlohmann::json("day").get<QNThemeMode>(), QNThemeMode::day);
    EXPECT_EQ(nlohmann::json("bidirectional").get<QNSyncMode>(), QNSyncMode::bidirectional);
    // Unknown text and values of another type must throw. The enum macro of nlohmann would instead
    // quietly fall back on its first entry.
    for (const nlohmann::json& bad : {nlohmann::json("dark"), nlohmann::json("DAY"),
                                      nlohmann::json(1), nlohmann::json::array()}) {
        EXPECT_THROW(bad.get<QNThemeMode>(), nlohmann::json::exception) << bad.dump();
    }
    EXPECT_THROW(nlohmann::json("cloudOnly").get<QNSyncMode>(), nlohmann::json::exception);
}

TEST(SettingsEnums, PolicyLabelsComeFromTheStringTableOrAreTheKey) {
    qn::testing::TempHome home;
    // The table holds one key only, so the lookup for keepNewest succeeds and the one for keepBoth
    // misses and gives back the key itself.
    qn::testing::writeFile(home.root() / "Localizable.strings",
                           "settings.options.keepNewestCopy = Keep the newest copy\n");
    QNBundle bundle(home.root());
    EXPECT_EQ(displayName(QNConflictPolicy::keepNewest, bundle), "Keep the newest copy");
    EXPECT_EQ(displayName(QNConflictPolicy::keepBoth, bundle), "settings.options.keepBothCopies");
    EXPECT_EQ(labelKey(QNConflictPolicy::keepLocal), "settings.options.keepLocalCopy");
    EXPECT_EQ(labelKey(QNConflictPolicy::keepCloud), "settings.options.keepCloudCopy");
}

TEST(SettingsEnums, StatusEqualityComparesTheErrorMessage) {
    // The message takes part in equality, so going from error A to error B counts as a change even
    // though the kind stays the same.
    EXPECT_EQ(QNSyncStatus::error("A"), QNSyncStatus::error("A"));
    EXPECT_NE(QNSyncStatus::error("A"), QNSyncStatus::error("B"));
    EXPECT_NE(QNSyncStatus::error("A"), QNSyncStatus::idle());
    EXPECT_EQ(QNSyncStatus::paused(), QNSyncStatus::paused());
    EXPECT_NE(QNSyncStatus::idle(), QNSyncStatus::syncing());
    EXPECT_EQ(PluginStatus::error("x").message(), "x");
    EXPECT_NE(PluginStatus::active(), PluginStatus::notEnabled());
    EXPECT_EQ(PluginStatus::notFound().kind(), PluginStatus::Case::notFound);
}
