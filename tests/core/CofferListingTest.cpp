#include <gtest/gtest.h>

#include <map>
#include <random>

#include "core/model/CofferListing.h"
#include "core/model/CofferListingJson.h"
#include "core/model/JsonDecoding.h"
#include "core/model/ServiceResponses.h"

using nlohmann::json;

namespace {

// The fields a listing keeps, as one comparable value.
struct Kept {
    std::string id, name, status, objectType, createdAt, updatedAt;
    std::optional<std::string> deletedAt, md5, parentId, fullPath;
    int64_t fileSize = 0;
    bool operator==(const Kept&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Kept& k) {
    return out << "{" << k.id << ", " << k.name << ", " << k.status << ", " << k.objectType << ", "
               << k.createdAt << ", " << k.updatedAt << ", " << k.deletedAt.value_or("-") << ", "
               << k.md5.value_or("-") << ", " << k.parentId.value_or("-") << ", "
               << k.fullPath.value_or("-") << ", " << k.fileSize << "}";
}

Kept keptOf(const CofferDocument& d) {
    return {d.id,        d.name, d.status,   d.objectType, d.createdAt, d.updatedAt,
            d.deletedAt, d.md5,  d.parentId, d.fullPath,   d.fileSize};
}

std::vector<Kept> keptOf(const CofferListing& listing) {
    std::vector<Kept> kept;
    for (const CofferDocument& doc : listing)
        kept.push_back(keptOf(doc));
    return kept;
}

std::vector<Kept> keptOf(const std::vector<CofferDocument>& docs) {
    std::vector<Kept> kept;
    for (const auto& doc : docs)
        kept.push_back(keptOf(doc));
    return kept;
}

// A JSON object written member by member, so that keys may repeat.
std::string object(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string out = "{";
    for (size_t i = 0; i < members.size(); ++i)
        out += (i ? "," : "") + json(members[i].first).dump() + ":" + members[i].second;
    return out + "}";
}

std::string listingBody(const std::vector<std::string>& documents, const std::string& total) {
    std::string data = "[";
    for (size_t i = 0; i < documents.size(); ++i)
        data += (i ? "," : "") + documents[i];
    return object({{"data", data + "]"}, {"total", total}});
}

// What the general decoders make of a listing body: its kept fields and
// total, or the error they raise.
struct Reading {
    std::vector<Kept> items;
    int64_t total = 0;
    std::optional<std::string> error;
    bool operator==(const Reading&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Reading& r) {
    if (r.error)
        return out << "error " << *r.error;
    out << "total " << r.total << ":";
    for (const auto& item : r.items)
        out << " " << item;
    return out;
}

Reading general(const std::string& body) {
    try {
        const auto page = QNCofferListResponse::fromJson(qn::json::parse(body));
        return {keptOf(page.data), page.total, std::nullopt};
    } catch (const QNError& error) {
        return {{}, 0, error.description()};
    }
}

Reading compact(const std::string& body) {
    try {
        const auto page = QNCofferListItems::fromBody(body);
        return {keptOf(page.data), page.total, std::nullopt};
    } catch (const QNError& error) {
        return {{}, 0, error.description()};
    }
}

const std::string kUsual = object({{"id", "\"d1\""},
                                   {"userId", "\"u\""},
                                   {"tenantId", "\"t\""},
                                   {"createdAt", "\"2025-01-01T00:00:00Z\""},
                                   {"updatedAt", "\"2025-01-02T00:00:00.250Z\""},
                                   {"name", "\"report.pdf\""},
                                   {"tags", "[\"a\",\"b\"]"},
                                   {"status", "\"ACTIVE\""},
                                   {"sharedWith", "[{\"permission\":\"read\",\"x\":[1]}]"},
                                   {"cofferType", "\"private\""},
                                   {"fileSize", "12"},
                                   {"objectType", "\"document\""},
                                   {"md5", "\"0CC175B9C0F1B6A831C399E269772661\""},
                                   {"parentId", "\"p\""},
                                   {"objectKey", "\"k\""}});

// The usual document with one member replaced, added or repeated.
std::string usualWith(const std::vector<std::pair<std::string, std::string>>& extra) {
    auto members = json::parse(kUsual);
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [key, value] : members.items())
        out.emplace_back(key, value.dump());
    out.insert(out.end(), extra.begin(), extra.end());
    return object(out);
}

}  // namespace

TEST(CofferListing, KeepsTheFieldsTheAgentReadsAndReadsAsDocuments) {
    CofferDocument doc;
    doc.id = "id-1";
    doc.name = "Ünïcode name.txt";
    doc.status = "ACTIVE";
    doc.objectType = "document";
    doc.createdAt = "2025-01-01T00:00:00Z";
    doc.updatedAt = "not a time";
    doc.deletedAt = "";
    doc.md5 = "abc";
    doc.fileSize = 1'000'000'000'000;
    doc.userId = "not kept";
    CofferDocument folder;
    folder.id = "id-2";
    folder.objectType = "project";
    folder.fullPath = "/a/b";

    const CofferListing listing{doc, folder};
    ASSERT_EQ(listing.size(), 2u);
    EXPECT_EQ(keptOf(listing[0]), keptOf(doc));
    EXPECT_EQ(keptOf(listing[1]), keptOf(folder));
    EXPECT_FALSE(listing[0].userId) << "a field a listing does not keep";
    EXPECT_EQ(listing.item(0).lastModifiedDate(), doc.lastModifiedDate());
    EXPECT_EQ(listing.item(1).lastModifiedDate(), folder.lastModifiedDate());
    EXPECT_EQ(listing.item(0).deletedAt(), std::optional<std::string_view>(""))
        << "an empty text is not an absent one";
    EXPECT_EQ(listing.item(1).deletedAt(), std::nullopt);

    // Appending items of the listing itself, while its buffer grows.
    CofferListing copy = listing;
    for (int round = 0; round < 6; ++round) {
        const size_t count = copy.size();
        for (size_t i = 0; i < count; ++i)
            copy.append(copy.item(i).fields());
    }
    ASSERT_EQ(copy.size(), 128u);
    for (size_t i = 0; i < copy.size(); ++i)
        EXPECT_EQ(keptOf(copy[i]), keptOf(i % 2 ? folder : doc)) << i;
    EXPECT_EQ(keptOf(std::vector<CofferDocument>(listing)), keptOf(listing));

    // Items of another listing appended without copying their texts, in any
    // order and more than once, read as they did there.
    CofferListing donor = copy;
    CofferListing merged{folder};
    const size_t taken = merged.takeTexts(donor);
    for (const size_t i : {5u, 0u, 5u, 127u})
        merged.appendTaken(donor, i, taken);
    ASSERT_EQ(merged.size(), 5u);
    EXPECT_EQ(keptOf(merged[0]), keptOf(folder));
    EXPECT_EQ(keptOf(merged[1]), keptOf(folder));
    EXPECT_EQ(keptOf(merged[2]), keptOf(doc));
    EXPECT_EQ(keptOf(merged[3]), keptOf(folder));
    EXPECT_EQ(keptOf(merged[4]), keptOf(folder));
    EXPECT_EQ(merged.textBytes(), copy.textBytes() + CofferListing{folder}.textBytes());
}

// Bodies read straight into the compact form give what the general decoders
// give, and the usual ones are read without them.
TEST(CofferListingJson, ListingBodiesReadAsTheGeneralDecodersReadThem) {
    struct Case {
        const char* what;
        std::string body;
        bool usual;  // read without the general decoders
    };
    const Case cases[] = {
        {"usual", listingBody({kUsual, kUsual}, "2"), true},
        {"empty page", listingBody({}, "0"), true},
        {"odd names, escapes and deep paths",
         listingBody(
             {usualWith({{"name", json("a \"quoted\" /\\ name \u00e9\u0301 \U0001F600").dump()},
                         {"fullPath", json("/a/b/c/d/e/f/g/h/i/j/k/l").dump()}}),
              usualWith({{"name", "\"\\u0041\\u00e9\\ud83d\\ude00\""}})},
             "2"),
         true},
        {"repeated keys: the last one counts",
         listingBody(
             {usualWith(
                 {{"name", "\"second\""}, {"id", "\"d2\""}, {"md5", "null"}, {"status", "7"}})},
             "1"),
         true},
        {"the same document twice", listingBody({kUsual, kUsual, kUsual}, "3"), true},
        {"title instead of name, type from members",
         listingBody({object({{"id", "\"f\""},
                              {"createdAt", "\"c\""},
                              {"updatedAt", "\"u\""},
                              {"title", "\"Folder\""},
                              {"children", "[{\"x\":1},\"y\"]"}}),
                      object({{"id", "\"g\""},
                              {"createdAt", "\"c\""},
                              {"updatedAt", "\"u\""},
                              {"name", "5"},
                              {"title", "null"}}),
                      object({{"id", "\"h\""}, {"createdAt", "\"c\""}, {"updatedAt", "\"u\""}})},
                     "3"),
         true},
        {"status as number, null, object; type not a text",
         listingBody({usualWith({{"status", "-3"}}), usualWith({{"status", "null"}}),
                      usualWith({{"status", "{\"a\":[1,{}]}"}, {"objectType", "[\"project\"]"}}),
                      usualWith({{"status", "18446744073709551615"}})},
                     "4"),
         true},
        {"size as an object, fileSize not a number",
         listingBody({usualWith({{"fileSize", "\"12\""}, {"size", "{\"totalBytes\": 77}"}})}, "1"),
         false},
        {"fileSize written with a fraction", listingBody({usualWith({{"fileSize", "7.0"}})}, "1"),
         false},
        {"total written with a fraction", listingBody({kUsual}, "1.0"), false},
        {"a document without updatedAt",
         listingBody({object({{"id", "\"x\""}, {"createdAt", "\"c\""}})}, "1"), false},
        {"an id that is no text", listingBody({usualWith({{"id", "5"}})}, "1"), false},
        {"userId that is no text", listingBody({usualWith({{"userId", "[]"}})}, "1"), false},
        {"a tag that is no text", listingBody({usualWith({{"tags", "[\"a\",1]"}})}, "1"), false},
        {"a share that is no object", listingBody({usualWith({{"sharedWith", "[1]"}})}, "1"),
         false},
        {"data not an array", object({{"data", "{}"}, {"total", "1"}}), false},
        {"no total", object({{"data", "[]"}}), false},
        {"total repeated as an object", object({{"data", "[]"}, {"total", "1"}, {"total", "{}"}}),
         false},
        {"data repeated", object({{"data", "[" + kUsual + "]"}, {"data", "[]"}, {"total", "0"}}),
         false},
        {"malformed JSON", "{\"data\": [" + kUsual + "], \"total\": 1", false},
        {"invalid UTF-8", listingBody({usualWith({{"name", "\"\xff\xfe\""}})}, "1"), false},
        {"a body that is no object", "[1,2]", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compact(c.body), general(c.body)) << c.what;
        EXPECT_EQ(qn::listing_json::readListingBody(c.body).has_value(), c.usual) << c.what;
    }
}

// Documents of random shapes, members in random order and sometimes repeated:
// whatever the compact reader accepts, it reads as the general decoders do,
// and it accepts nothing they refuse.
TEST(CofferListingJson, RandomDocumentsReadAsTheGeneralDecodersReadThem) {
    std::mt19937 random(20261217);
    const std::vector<std::string> values = {"null",
                                             "true",
                                             "0",
                                             "-1",
                                             "42",
                                             "7.0",
                                             "7.5",
                                             "18446744073709551615",
                                             "\"\"",
                                             "\"text\"",
                                             "\"2025-03-01T10:00:00Z\"",
                                             "\"TRASHED\"",
                                             "\"project\"",
                                             "\"Project\"",
                                             "[]",
                                             "[\"a\",\"b\"]",
                                             "[1]",
                                             "{}",
                                             "{\"totalBytes\": 9}",
                                             "[{\"permission\":\"r\"}]",
                                             "[{\"userId\":3}]",
                                             "\"caf\\u00e9\"",
                                             "\"a\\/b\\\\c\""};
    // Per member, values it usually holds (a text, null, a number, a list);
    // now and then any value of the set above.
    const std::map<std::string, std::vector<std::string>> usual = {
        {"id", {"\"a\"", "\"b\""}},
        {"createdAt", {"\"2025-01-01T00:00:00Z\"", "\"x\""}},
        {"updatedAt", {"\"2025-03-01T00:00:00.5+02:00\"", "\"\""}},
        {"name", {"\"n1\"", "\"caf\\u00e9\"", "null", "3"}},
        {"title", {"\"t1\"", "null", "[]"}},
        {"status", {"\"ACTIVE\"", "\"trashed\"", "5", "null", "{}"}},
        {"objectType", {"\"project\"", "\"document\"", "null", "1"}},
        {"fileSize", {"12", "-4", "null", "\"7\""}},
        {"size", {"{\"totalBytes\": 9}"}},
        {"deletedAt", {"\"2025-01-01T00:00:00Z\"", "\"\"", "null"}},
        {"md5", {"\"abc\"", "null"}},
        {"parentId", {"\"p\"", "null"}},
        {"fullPath", {"\"/a/b\"", "null"}},
        {"userId", {"\"u\"", "null"}},
        {"tags", {"[\"a\"]", "[]", "null"}},
        {"sharedWith", {"[{\"permission\":\"r\",\"more\":{}}]", "null"}},
        {"children", {"[]", "[\"x\"]", "null", "{\"a\":[1,2]}"}},
        {"documents", {"[{}]"}},
        {"validationErrors", {"[\"e\"]", "null"}},
        {"cofferType", {"\"private\""}},
        {"other", {"{\"deep\":[[[{}]]]}", "\"x\""}},
    };
    std::vector<std::string> keys;
    for (const auto& [key, _] : usual)
        keys.push_back(key);
    const auto pick = [&random](const std::vector<std::string>& from) {
        return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
    };
    const auto valueFor = [&](const std::string& key) {
        return std::uniform_int_distribution<int>(0, 19)(random) == 0 ? pick(values)
                                                                      : pick(usual.at(key));
    };
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::string> documents;
        const int count = std::uniform_int_distribution<int>(0, 3)(random);
        for (int d = 0; d < count; ++d) {
            std::vector<std::pair<std::string, std::string>> members = {
                {"id", "\"id-" + std::to_string(d) + "\""},
                {"createdAt", "\"2025-01-01T00:00:00Z\""},
                {"updatedAt", "\"2025-01-02T00:00:00Z\""}};
            // Enough members that keys often repeat.
            const int extra = std::uniform_int_distribution<int>(0, 12)(random);
            for (int m = 0; m < extra; ++m) {
                const std::string key = pick(keys);
                members.emplace_back(key, valueFor(key));
            }
            std::shuffle(members.begin(), members.end(), random);
            documents.push_back(object(members));
        }
        const std::string body = listingBody(documents, std::to_string(count));
        const Reading expected = general(body);
        ASSERT_EQ(compact(body), expected) << body;
        if (const auto fast = qn::listing_json::readListingBody(body)) {
            ++accepted;
            ASSERT_FALSE(expected.error) << body;
        }
    }
    EXPECT_GT(accepted, 300) << "the compact reader should take most bodies itself";
}

// The usual project bodies are read without the general decoders; the others
// are left to them (the service client's ProjectChildren).
TEST(CofferListingJson, ProjectBodiesGiveTheChildrenWithoutReadingTheDocuments) {
    const std::string noisyDocuments = "[{\"not\": \"a document\"}, 1, [null]]";
    const CofferDocument usual = CofferDocument::fromJson(json::parse(kUsual));
    struct Case {
        const char* what;
        std::string body;
        std::optional<std::vector<Kept>> children;
        std::optional<std::vector<std::string>> ids;
        std::optional<int64_t> total;
    };
    const Case usualBodies[] = {
        {"children as objects, documents not read",
         object({{"id", "\"p\""},
                 {"children", "[" + kUsual + "]"},
                 {"documents", noisyDocuments},
                 {"total", "3"}}),
         std::vector<Kept>{keptOf(usual)}, std::nullopt, 3},
        {"children as ids", object({{"id", "\"p\""}, {"children", "[\"a\",\"b\"]"}}), std::nullopt,
         std::vector<std::string>{"a", "b"}, std::nullopt},
        {"children empty", object({{"id", "\"p\""}, {"children", "[]"}, {"total", "null"}}),
         std::vector<Kept>{}, std::nullopt, std::nullopt},
        {"children null", object({{"id", "\"p\""}, {"children", "null"}}), std::nullopt,
         std::nullopt, std::nullopt},
    };
    for (const Case& c : usualBodies) {
        const auto read = qn::listing_json::readProjectBody(c.body);
        ASSERT_TRUE(read) << c.what;
        EXPECT_EQ(read->total, c.total) << c.what;
        EXPECT_EQ(read->childIds, c.ids) << c.what;
        ASSERT_EQ(read->children.has_value(), c.children.has_value()) << c.what;
        if (c.children) {
            EXPECT_EQ(keptOf(*read->children), *c.children) << c.what;
        }
    }
    for (const std::string& unusual :
         {object({{"id", "\"p\""}, {"children", "[" + kUsual + ",\"a\"]"}}),
          object({{"id", "\"p\""}, {"children", "[" + usualWith({{"id", "1"}}) + "]"}}),
          object({{"total", "1"}}), object({{"id", "5"}}),
          object({{"id", "\"p\""}, {"total", "\"1\""}}),
          object({{"id", "\"p\""}, {"children", "[]"}, {"children", "null"}})})
        EXPECT_FALSE(qn::listing_json::readProjectBody(unusual)) << unusual;
}
