#include <gtest/gtest.h>

#include "core/config/QNBundle.h"
#include "core/config/QNSettingsEnums.h"

namespace {

std::filesystem::path resources() {
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "resources";
}

}  // namespace

TEST(BundleResources, InfoTemplateCarriesEveryKeyAsTextAndNoApiKey) {
    QNBundle bundle(resources());
    for (const char* key : {"BackendURL", "OidcConfig", "Issuer", "Audience", "SyncFolderPath",
                            "SyncInterval", "LogLevel", "APIKey", "CFBundleShortVersionString",
                            "CFBundleVersion", "CFBundleName", "CFBundleDisplayName"}) {
        const auto value = bundle.objectForInfoDictionaryKey(key);
        ASSERT_TRUE(value && value->isString()) << key;
    }
    EXPECT_EQ(bundle.objectForInfoDictionaryKey("APIKey"), qn::PlistValue("@QN_API_KEY_XML@"))
        << "the key is filled in by the build, never checked in";
    EXPECT_EQ(bundle.appName(), "Quillary Coffer");
}

TEST(BundleResources, StringTableLabelsEveryConflictPolicy) {
    QNBundle bundle(resources());
    for (auto policy : qn::allCases<QNConflictPolicy>())
        EXPECT_NE(displayName(policy, bundle), labelKey(policy));
}
