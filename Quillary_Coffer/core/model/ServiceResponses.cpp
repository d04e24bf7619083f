/*
 * Turns the service's JSON bodies into typed values and writes a listing page back to JSON. The
 * fromJson readers go through JsonObjectReader, and the first field that fails ends the decoding
 * with an exception, so no half-filled value reaches the caller. A listing body has two routes: a
 * direct reader working on the text, and a full parse into documents that takes over when the
 * direct one gives nothing.
 */
#include "core/model/ServiceResponses.h"

#include "core/model/CofferListingJson.h"
#include "core/model/JsonDecoding.h"

using nlohmann::json;

QNCofferListResponse QNCofferListResponse::fromJson(const json& value) {
    const JsonObjectReader reader(value);
    QNCofferListResponse page;
    const json* data = reader.member("data");
    if (data == nullptr) {
        throw JsonDecodingError(JsonDecodingError::Kind::keyNotFound, "data",
                                "no value associated with the key");
    }
    if (!data->is_array())
        throw JsonObjectReader::typeMismatch("data", "an array", *data);
    page.data.reserve(data->size());
    for (size_t i = 0; i < data->size(); ++i) {
        // The index becomes part of the path, so a fault in the third element is reported under
        // "data[2]".
        page.data.push_back(
            CofferDocument::fromJson((*data)[i], "data[" + std::to_string(i) + "]"));
    }
    page.total = reader.requiredInt64("total");
    return page;
}

QNCofferListItems QNCofferListItems::fromBody(std::string_view body) {
    if (auto page = qn::listing_json::readListingBody(body))
        return {std::move(page->data), page->total};
    QNCofferListResponse page = QNCofferListResponse::fromJson(qn::json::parse(body));
    return {CofferListing(page.data), page.total};
}

nlohmann::ordered_json QNCofferListResponse::toJson() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // Set before the loop so that a page without documents still writes an empty array. The
    // ordered object keeps "data" ahead of "total".
    out["data"] = nlohmann::ordered_json::array();
    for (const auto& doc : data)
        out["data"].push_back(doc.toJson());
    out["total"] = total;
    return out;
}

QNUsageResponse QNUsageResponse::fromJson(const json& value) {
    const JsonObjectReader reader(value);
    QNUsageResponse response;
    const JsonObjectReader usage = reader.requiredObject("usage");
    response.usage.storage.total = usage.requiredObject("storage").requiredInt64("total");
    const json* plan = reader.member("plan");
    // An absent plan and a null one both leave response.plan empty.
    if (plan != nullptr && !plan->is_null()) {
        const JsonObjectReader planReader(*plan, "plan");
        response.plan = QNPlan{planReader.optionalInt64("storageLimit")};
    }
    return response;
}

PresignedURLResponse PresignedURLResponse::fromJson(const json& value) {
    return PresignedURLResponse{JsonObjectReader(value).requiredString("downloadUrl")};
}

TokenAPIResponse TokenAPIResponse::fromJson(const json& value) {
    const JsonObjectReader reader(value);
    TokenAPIResponse response;
    response.accessToken = reader.requiredString("access_token");
    response.refreshToken = reader.requiredString("refresh_token");
    return response;
}
