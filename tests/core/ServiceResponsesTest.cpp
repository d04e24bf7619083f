/*
 * Checks how JSON bodies become response objects: which fields may be absent, which shapes raise
 * JsonDecodingError, and what that error tells. The first two tests give fromJson an already
 * parsed value; the last two start from text through qn::json::decode, so a syntax error must
 * surface as the same exception type. The tests share only the constant kDoc and do not depend on
 * each other's order.
 */
#include <gtest/gtest.h>

#include "core/model/JsonDecoding.h"
#include "core/model/ServiceResponses.h"

using nlohmann::json;

namespace {
const json kDoc = {{"id", "d1"}, {"createdAt", "c"}, {"updatedAt", "u"}};
}

TEST(ServiceResponses, UsagePlanForms) {
    const json usage = {{"storage", {{"total", 10}}}};
    // A missing plan and a null plan both mean no plan. An empty object is different: the plan is
    // there, but its storageLimit is unset.
    EXPECT_FALSE(QNUsageResponse::fromJson({{"usage", usage}}).plan.has_value());
    EXPECT_FALSE(QNUsageResponse::fromJson({{"usage", usage}, {"plan", nullptr}}).plan.has_value());
    const auto emptyPlan = QNUsageResponse::fromJson({{"usage", usage}, {"plan", json::object()}});
    ASSERT_TRUE(emptyPlan.plan.has_value());
    EXPECT_FALSE(emptyPlan.plan->storageLimit.has_value());
    const auto full =
        QNUsageResponse::fromJson({{"usage", usage}, {"plan", {{"storageLimit", 99}}}});
    EXPECT_EQ(full.usage.storage.total, 10);
    EXPECT_EQ(full.plan->storageLimit, 99);
    EXPECT_THROW(QNUsageResponse::fromJson({{"usage", usage}, {"plan", {{"storageLimit", "99"}}}}),
                 JsonDecodingError);
    EXPECT_THROW(QNUsageResponse::fromJson({{"usage", usage}, {"plan", 5}}), JsonDecodingError);
    // The plan may be left out but storage.total may not: an empty storage object throws instead
    // of counting as 0.
    EXPECT_THROW(QNUsageResponse::fromJson({{"usage", {{"storage", json::object()}}}}),
                 JsonDecodingError);
}

TEST(ServiceResponses, ListPagesFailWhole) {
    const auto empty = QNCofferListResponse::fromJson({{"data", json::array()}, {"total", 0}});
    EXPECT_TRUE(empty.data.empty());
    EXPECT_THROW(QNCofferListResponse::fromJson({{"data", json::array()}}), JsonDecodingError);
    try {
        // The first entry is sound and the second lacks its id, so the path counts from zero and
        // reads data[1].id. The bad entry is not dropped to save the rest of the page.
        QNCofferListResponse::fromJson({{"data", {kDoc, json{{"createdAt", "c"}}}}, {"total", 2}});
        FAIL();
    } catch (const JsonDecodingError& e) {
        EXPECT_EQ(e.codingPath(), "data[1].id");
    }
    // A total of 7 beside a single entry is accepted: total is not compared with the length of
    // data.
    const auto page = QNCofferListResponse::fromJson({{"data", {kDoc}}, {"total", 7}});
    const auto out = page.toJson();
    EXPECT_EQ(out.begin().key(), "data");
    EXPECT_EQ(out["total"], 7);
}

TEST(ServiceResponses, TokenAndDownloadBodies) {
    const auto token = qn::json::decode<TokenAPIResponse>(
        R"({"access_token":"a","refresh_token":"r","expires_in":3600,"token_type":"Bearer"})");
    EXPECT_EQ(token.accessToken, "a");
    EXPECT_EQ(token.refreshToken, "r");
    EXPECT_THROW(qn::json::decode<TokenAPIResponse>(R"({"accessToken":"a","refresh_token":"r"})"),
                 JsonDecodingError);
    EXPECT_EQ(qn::json::decode<PresignedURLResponse>(R"({"downloadUrl":"https://x"})").downloadUrl,
              "https://x");
    EXPECT_THROW(qn::json::decode<PresignedURLResponse>("not json"), JsonDecodingError);
}

// Parse errors are logged; a token in a malformed body must not be quoted there.
TEST(ServiceResponses, AMalformedBodyIsNotQuotedInItsError) {
    // The three bodies break in different places: a string that never ends, a raw control
    // character inside a string, and a bare word as a value. The parser's own message would quote
    // the text it last read, which here holds the token.
    for (const char* body : {R"({"access_token":"SECRET-TOKEN)",
                             "{\"refresh_token\":\"SECRET\x01\"}", R"({"access_token":SECRET})"}) {
        try {
            qn::json::decode<TokenAPIResponse>(body);
            ADD_FAILURE() << body;
        } catch (const JsonDecodingError& e) {
            EXPECT_EQ(e.kind(), JsonDecodingError::Kind::dataCorrupted);
            EXPECT_NE(e.description().find("parse error at line 1"), std::string::npos);
            EXPECT_EQ(e.description().find("SECRET"), std::string::npos) << e.description();
        }
    }
}
