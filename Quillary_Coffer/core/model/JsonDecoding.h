#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/QNError.h"

// Reading JSON bodies of the service with exact key matching. Failures are
// raised as JsonDecodingError, naming the kind and the coding path of the
// first field that failed ("data[3].id").

class JsonDecodingError : public QNError {
  public:
    enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };

    JsonDecodingError(Kind kind, std::string codingPath, std::string message);

    Kind kind() const noexcept { return kind_; }
    const std::string& codingPath() const noexcept { return codingPath_; }

  private:
    Kind kind_;
    std::string codingPath_;
};

// Reads the members of one JSON object. Stateless apart from the reference
// and path it was made with; the JSON value must outlive the reader.
//
// "Required" members must be present with the type; "optional" members may
// be absent or null (giving std::nullopt) but fail when of another type.
// A 64-bit integer is a JSON number without a fraction that fits int64_t.
class JsonObjectReader {
  public:
    // Throws typeMismatch when `value` is not an object.
    JsonObjectReader(const nlohmann::json& value, std::string path = {});

    bool contains(std::string_view key) const;
    // The member's value, or null when absent.
    const nlohmann::json* member(std::string_view key) const;
    std::string pathFor(std::string_view key) const;

    std::string requiredString(std::string_view key) const;
    std::optional<std::string> optionalString(std::string_view key) const;
    int64_t requiredInt64(std::string_view key) const;
    std::optional<int64_t> optionalInt64(std::string_view key) const;
    std::optional<std::vector<std::string>> optionalStringList(std::string_view key) const;

    // A nested object member (required): its own reader.
    JsonObjectReader requiredObject(std::string_view key) const;

    // An optional list whose elements are read by `decode(element, path)`.
    template <class T, class Decode>
    std::optional<std::vector<T>> optionalList(std::string_view key, Decode&& decode) const;

    static JsonDecodingError typeMismatch(const std::string& path, const char* expected,
                                          const nlohmann::json& found);

  private:
    // The member, which must be present and not null.
    const nlohmann::json& requiredMember(std::string_view key, const char* expected) const;

    const nlohmann::json& object_;
    std::string path_;
};

namespace qn::json {

// A JSON array whose every element `decode(element, path)` reads; raises
// typeMismatch when `value` is not an array, or the element's own failure.
template <class T, class Decode>
std::vector<T> decodeArray(const nlohmann::json& value, const std::string& path, Decode&& decode) {
    if (!value.is_array())
        throw JsonObjectReader::typeMismatch(path, "an array", value);
    std::vector<T> out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        out.push_back(decode(value[i], path + "[" + std::to_string(i) + "]"));
    }
    return out;
}

// Whether `value` is a JSON number without a fraction that fits int64_t.
std::optional<int64_t> asInt64(const nlohmann::json& value);

// Parses a body; malformed JSON raises JsonDecodingError (dataCorrupted),
// whose message says where the body fails but never quotes it.
nlohmann::json parse(std::string_view body);

// Decodes a body as T: T::fromBody when T reads bodies itself, else
// T::fromJson of the parsed body.
template <class T>
T decode(std::string_view body) {
    if constexpr (requires { T::fromBody(body); })
        return T::fromBody(body);
    else
        return T::fromJson(parse(body));
}

}  // namespace qn::json

template <class T, class Decode>
std::optional<std::vector<T>> JsonObjectReader::optionalList(std::string_view key,
                                                             Decode&& decode) const {
    const nlohmann::json* value = member(key);
    if (value == nullptr || value->is_null())
        return std::nullopt;
    return qn::json::decodeArray<T>(*value, pathFor(key), std::forward<Decode>(decode));
}
