#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// Typed reading of request-body members. A member that is absent (or null,
// where null has no meaning of its own) gives none; one of the wrong type
// raises ApiError 400 naming the member.
namespace qn::devserver::fields {

std::optional<std::string> text(const nlohmann::json& body, const char* key);
std::string requiredText(const nlohmann::json& body, const char* key);
std::optional<bool> boolean(const nlohmann::json& body, const char* key);
std::optional<int64_t> integer(const nlohmann::json& body, const char* key);
std::optional<std::vector<std::string>> textList(const nlohmann::json& body, const char* key);
// Present with null gives an inner none ("the top level" for "parentId").
std::optional<std::optional<std::string>> nullableText(const nlohmann::json& body, const char* key);
// An RFC 3339 date-time, in milliseconds since 1970.
std::optional<int64_t> time(const nlohmann::json& body, const char* key);

}  // namespace qn::devserver::fields
