#include <gtest/gtest.h>

#include <unordered_set>

#include "core/model/CofferDocument.h"
#include "core/model/JsonDecoding.h"
#include "platform/Dates.h"

using nlohmann::json;

namespace {

// A minimal valid item; each case adds or overrides members.
json base(json extra = json::object()) {
    json doc = {{"id", "d1"},
                {"createdAt", "2025-01-01T00:00:00.000Z"},
                {"updatedAt", "2025-01-02T00:00:00.000Z"}};
    for (auto& [key, value] : extra.items())
        doc[key] = value;
    return doc;
}

CofferDocument decode(const json& j) {
    return CofferDocument::fromJson(j);
}

}  // namespace

TEST(CofferDocument, FallbackRulesTable) {
    struct Case {
        const char* label;
        json extra;
        std::string name, objectType, status;
        int64_t fileSize;
    };
    const json sizeObj = {{"totalBytes", 900}};
    const Case cases[] = {
        {"title only", {{"title", "T"}}, "T", "project", "UNKNOWN", 0},
        {"neither", {}, "Untitled", "document", "UNKNOWN", 0},
        {"both null", {{"name", nullptr}, {"title", nullptr}}, "Untitled", "project", "UNKNOWN", 0},
        {"name wins", {{"name", "N"}, {"title", "T"}}, "N", "project", "UNKNOWN", 0},
        {"fileSize wins",
         {{"fileSize", 512}, {"size", sizeObj}},
         "Untitled",
         "document",
         "UNKNOWN",
         512},
        {"size object",
         {{"fileSize", "512"}, {"size", sizeObj}},
         "Untitled",
         "document",
         "UNKNOWN",
         900},
        {"empty size", {{"size", json::object()}}, "Untitled", "document", "UNKNOWN", 0},
        {"numeric type", {{"objectType", 5}}, "Untitled", "document", "UNKNOWN", 0},
        {"children key", {{"children", nullptr}}, "Untitled", "project", "UNKNOWN", 0},
        {"status text", {{"status", "ACTIVE"}}, "Untitled", "document", "ACTIVE", 0},
        {"status 7", {{"status", 7}}, "Untitled", "document", "STATUS_7", 0},
        {"status -1", {{"status", -1}}, "Untitled", "document", "STATUS_-1", 0},
        {"status fraction", {{"status", 7.5}}, "Untitled", "document", "UNKNOWN", 0},
        {"status bool", {{"status", true}}, "Untitled", "document", "UNKNOWN", 0},
        {"status null", {{"status", nullptr}}, "Untitled", "document", "UNKNOWN", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const CofferDocument doc = decode(base(c.extra));
        EXPECT_EQ(doc.name, c.name);
        EXPECT_EQ(doc.objectType, c.objectType);
        EXPECT_EQ(doc.status, c.status);
        EXPECT_EQ(doc.fileSize, c.fileSize);
        EXPECT_EQ(doc.cofferType, "tenant");
        EXPECT_TRUE(doc.tags.empty());
        EXPECT_TRUE(doc.sharedWith.empty());
    }
}

TEST(CofferDocument, WrongTypesFailTheDocument) {
    const json failing[] = {
        json{{"createdAt", "x"}, {"updatedAt", "y"}},  // no id
        base({{"id", nullptr}}),
        base({{"updatedAt", 5}}),
        base({{"userId", 42}}),
        base({{"cofferType", 3}}),
        base({{"tags", {"a", 1}}}),
        base({{"sharedWith", {{{"permission", 1}}}}}),
        base({{"md5", false}}),
        base({{"parentId", json::array()}}),
    };
    for (const auto& j : failing) {
        SCOPED_TRACE(j.dump());
        EXPECT_THROW(decode(j), JsonDecodingError);
    }
    try {
        decode(base({{"userId", 42}}));
    } catch (const JsonDecodingError& e) {
        EXPECT_EQ(e.kind(), JsonDecodingError::Kind::typeMismatch);
        EXPECT_EQ(e.codingPath(), "userId");
    }
}

TEST(CofferDocument, ChildrenAsObjectsOrIds) {
    const auto empty = decode(base({{"children", json::array()}}));
    ASSERT_TRUE(empty.children.has_value());
    EXPECT_TRUE(empty.children->empty());
    EXPECT_FALSE(empty.childrenIds.has_value());

    const auto ids = decode(base({{"children", {"a", "b"}}, {"documents", {"c"}}}));
    EXPECT_FALSE(ids.children.has_value());
    EXPECT_EQ(ids.childrenIds, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ids.documentIds, (std::vector<std::string>{"c"}));

    const auto objects = decode(base({{"children", {base({{"id", "c1"}, {"title", "Sub"}})}}}));
    ASSERT_TRUE(objects.children.has_value());
    EXPECT_EQ(objects.children->at(0).name, "Sub");
    EXPECT_EQ(objects.children->at(0).objectType, "project");

    // One bad element: neither form, and the parent still decodes.
    const auto bad = decode(base({{"children", {base(), json{{"name", "no id"}}}}}));
    EXPECT_FALSE(bad.children.has_value());
    EXPECT_FALSE(bad.childrenIds.has_value());
}

TEST(CofferDocument, EncodingWritesTheServiceKeys) {
    CofferDocument doc = decode(base({{"title", "Folder"},
                                      {"uploadUrl", "https://u"},
                                      {"documents", {"x"}},
                                      {"sharedWith", {{{"userId", "u2"}}}}}));
    const auto out = doc.toJson();
    EXPECT_EQ(out["name"], "Folder");
    EXPECT_FALSE(out.contains("title"));
    EXPECT_FALSE(out.contains("userId"));
    EXPECT_FALSE(out.contains("documents"));
    EXPECT_TRUE(out["proposedVersionId"].is_null());
    EXPECT_EQ(out["uploadUrl"], "https://u");
    EXPECT_EQ(out["tags"], json::array());
    EXPECT_EQ(out["sharedWith"][0], (json{{"userId", "u2"}}));
    const std::vector<std::string> firstKeys = {"id", "createdAt", "updatedAt", "name", "tags"};
    auto it = out.begin();
    for (const auto& key : firstKeys)
        EXPECT_EQ((it++).key(), key);

    const auto back = CofferDocument::fromJson(json::parse(out.dump()));
    EXPECT_EQ(back.name, "Folder");
    EXPECT_EQ(back.presignedUploadUrl, "https://u");
    EXPECT_FALSE(back.documentIds.has_value());
}

TEST(CofferDocument, IdentityIsTheId) {
    auto a = decode(base({{"name", "A"}}));
    auto b = decode(base({{"name", "B"}}));
    EXPECT_EQ(a, b);
    std::unordered_set<CofferDocument> set{a, b};
    EXPECT_EQ(set.size(), 1u);
    CofferSharedInfo absent{}, empty{std::string(), std::nullopt, std::nullopt};
    EXPECT_NE(absent, empty);
    EXPECT_NE(std::hash<CofferSharedInfo>()(absent), std::hash<CofferSharedInfo>()(empty));
}

TEST(CofferDocument, LastModifiedDateAcceptsEveryRfc3339Form) {
    struct Case {
        const char* updated;
        const char* created;
        std::optional<double> expected;  // none: the distant past
    };
    const Case cases[] = {
        {"2025-03-01T14:05:09.250Z", "x", 1740837909.25},
        // Times without a fraction are real times, not the distant past.
        {"2025-03-01T14:05:09Z", "2020-01-01T00:00:00.000Z", 1740837909.0},
        {"2025-03-01T16:05:09+02:00", "x", 1740837909.0},
        {"garbage", "2025-03-01T14:05:09.5Z", 1740837909.5},
        {"garbage", "garbage", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.updated);
        const auto doc = decode(base({{"updatedAt", c.updated}, {"createdAt", c.created}}));
        if (c.expected) {
            EXPECT_DOUBLE_EQ(qn::secondsSince1970(doc.lastModifiedDate()), *c.expected);
        } else {
            EXPECT_EQ(doc.lastModifiedDate(), distantPast());
            EXPECT_LT(doc.lastModifiedDate(), qn::fromSecondsSince1970(0));
        }
    }
}
