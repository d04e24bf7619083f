/*
 * Reads typed members out of a request body that is already parsed. Most readers go through
 * member(), which folds absent and null into one case, then check the JSON type before converting,
 * so a wrong type becomes a field error rather than a library exception. nullableText() does its
 * own lookup because it has to tell null from absent.
 */
#include "JsonFields.h"

#include "ApiError.h"
#include "Time.h"

namespace qn::devserver::fields {

namespace {

// The pointer leads into `body`, so it is good only while `body` lives unchanged.
const nlohmann::json* member(const nlohmann::json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return nullptr;
    return &*it;
}

}  // namespace

std::optional<std::string> text(const nlohmann::json& body, const char* key) {
    const auto* m = member(body, key);
    if (!m)
        return std::nullopt;
    if (!m->is_string())
        throw fieldError(key, "must be a text");
    return m->get<std::string>();
}

// Only absence and null count as missing: "" is returned as it is, and a number fails earlier, in
// text(), with the type message.
std::string requiredText(const nlohmann::json& body, const char* key) {
    auto value = text(body, key);
    if (!value)
        throw fieldError(key, "is required");
    return *value;
}

std::optional<bool> boolean(const nlohmann::json& body, const char* key) {
    const auto* m = member(body, key);
    if (!m)
        return std::nullopt;
    if (!m->is_boolean())
        throw fieldError(key, "must be true or false");
    return m->get<bool>();
}

// The check goes by the parsed JSON type, so 5.0 is refused although its value is whole.
std::optional<int64_t> integer(const nlohmann::json& body, const char* key) {
    const auto* m = member(body, key);
    if (!m)
        return std::nullopt;
    if (!m->is_number_integer())
        throw fieldError(key, "must be a whole number");
    return m->get<int64_t>();
}

// An empty array gives an empty list, which differs from none. One element of another type refuses
// the whole list.
std::optional<std::vector<std::string>> textList(const nlohmann::json& body, const char* key) {
    const auto* m = member(body, key);
    if (!m)
        return std::nullopt;
    if (!m->is_array())
        throw fieldError(key, "must be a list of texts");
    std::vector<std::string> out;
    for (const auto& e : *m) {
        if (!e.is_string())
            throw fieldError(key, "must be a list of texts");
        out.push_back(e.get<std::string>());
    }
    return out;
}

std::optional<std::optional<std::string>> nullableText(const nlohmann::json& body,
                                                       const char* key) {
    auto it = body.find(key);
    if (it == body.end())
        return std::nullopt;
    // The inner type is spelled out because a plain nullopt here would give the outer none, which
    // means absent.
    if (it->is_null())
        return std::optional<std::string>();
    if (!it->is_string())
        throw fieldError(key, "must be a text or null");
    return std::optional<std::string>(it->get<std::string>());
}

std::optional<int64_t> time(const nlohmann::json& body, const char* key) {
    auto value = text(body, key);
    if (!value)
        return std::nullopt;
    auto ms = parseServiceTime(*value);
    if (!ms)
        throw fieldError(key, "must be an RFC 3339 date-time");
    return ms;
}

}  // namespace qn::devserver::fields
