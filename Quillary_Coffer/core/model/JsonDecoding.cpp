/*
 * Reads typed members out of a parsed JSON tree and raises a JsonDecodingError that names the
 * place of the failure. A body goes through qn::json::parse, then a JsonObjectReader wraps an
 * object and looks its members up by key. The required readers go through requiredMember, which
 * separates an absent key from a null one, while the optional readers turn both into an empty
 * optional. Integers of both sorts pass through asInt64, so one rule decides what counts as whole.
 */
#include "core/model/JsonDecoding.h"

#include <cmath>
#include <limits>

namespace {

const char* kindName(JsonDecodingError::Kind kind) {
    switch (kind) {
        case JsonDecodingError::Kind::keyNotFound:
            return "keyNotFound";
        case JsonDecodingError::Kind::valueNotFound:
            return "valueNotFound";
        case JsonDecodingError::Kind::typeMismatch:
            return "typeMismatch";
        case JsonDecodingError::Kind::dataCorrupted:
            return "dataCorrupted";
    }
    return "unknown";
}

// Gives texts such as: keyNotFound at "data[3].id": no value associated with the key. An empty
// path stands for the whole body and shows as <root>.
std::string describe(JsonDecodingError::Kind kind, const std::string& path,
                     const std::string& message) {
    return std::string(kindName(kind)) + " at \"" + (path.empty() ? "<root>" : path) +
           "\": " + message;
}

// The parser's message without the input it quotes ("; last read: '...'"):
// the body may hold tokens, and this message reaches the log.
std::string withoutQuotedInput(std::string message) {
    // Cuts from the marker to the end, so whatever follows the quoted input is dropped too. A
    // message without the marker stays whole.
    if (const size_t quoted = message.find("; last read:"); quoted != std::string::npos)
        message.resize(quoted);
    return message;
}

}  // namespace

// The base class is initialised first, so describe still sees the full path before it is moved
// into codingPath_.
JsonDecodingError::JsonDecodingError(Kind kind, std::string codingPath, std::string message)
    : QNError("DecodingError", -1, describe(kind, codingPath, message)),
      kind_(kind),
      codingPath_(std::move(codingPath)) {}

// Keeps a reference and not a copy, so a temporary JSON value must not be passed to a reader that
// is stored.
JsonObjectReader::JsonObjectReader(const nlohmann::json& value, std::string path)
    : object_(value), path_(std::move(path)) {
    if (!value.is_object())
        throw typeMismatch(path_, "an object", value);
}

// True for a member that is null as well, since only the key is looked for.
bool JsonObjectReader::contains(std::string_view key) const {
    return member(key) != nullptr;
}

// The pointer leads into the JSON tree itself and holds only as long as that tree is alive and
// unchanged.
const nlohmann::json* JsonObjectReader::member(std::string_view key) const {
    const auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
}

// Under the path "data[3]" the key "id" gives "data[3].id"; at the root it gives just "id".
std::string JsonObjectReader::pathFor(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

JsonDecodingError JsonObjectReader::typeMismatch(const std::string& path, const char* expected,
                                                 const nlohmann::json& found) {
    return JsonDecodingError(
        JsonDecodingError::Kind::typeMismatch, path,
        std::string("expected ") + expected + " but found " + found.type_name());
}

// Checks absence before null, so each gets its own error kind. The type is left to the caller;
// `expected` only words the message for null.
const nlohmann::json& JsonObjectReader::requiredMember(std::string_view key,
                                                       const char* expected) const {
    const nlohmann::json* value = member(key);
    if (value == nullptr) {
        throw JsonDecodingError(JsonDecodingError::Kind::keyNotFound, pathFor(key),
                                "no value associated with the key");
    }
    if (value->is_null()) {
        throw JsonDecodingError(JsonDecodingError::Kind::valueNotFound, pathFor(key),
                                std::string("expected ") + expected + " but found null");
    }
    return *value;
}

std::string JsonObjectReader::requiredString(std::string_view key) const {
    const nlohmann::json& value = requiredMember(key, "a string");
    if (!value.is_string())
        throw typeMismatch(pathFor(key), "a string", value);
    return value.get<std::string>();
}

std::optional<std::string> JsonObjectReader::optionalString(std::string_view key) const {
    const nlohmann::json* value = member(key);
    if (value == nullptr || value->is_null())
        return std::nullopt;
    if (!value->is_string())
        throw typeMismatch(pathFor(key), "a string", *value);
    return value->get<std::string>();
}

int64_t JsonObjectReader::requiredInt64(std::string_view key) const {
    const nlohmann::json& value = requiredMember(key, "an integer");
    // A number that is out of range or has a fraction fails as typeMismatch, just like a text.
    if (auto number = qn::json::asInt64(value))
        return *number;
    throw typeMismatch(pathFor(key), "a 64-bit integer", value);
}

std::optional<int64_t> JsonObjectReader::optionalInt64(std::string_view key) const {
    const nlohmann::json* value = member(key);
    if (value == nullptr || value->is_null())
        return std::nullopt;
    if (auto number = qn::json::asInt64(*value))
        return number;
    throw typeMismatch(pathFor(key), "a 64-bit integer", *value);
}

std::optional<std::vector<std::string>> JsonObjectReader::optionalStringList(
    std::string_view key) const {
    // The path handed to the lambda carries the index, so a null second entry in "tags" fails at
    // "tags[1]". Entries may not be null even though the list itself may.
    return optionalList<std::string>(key,
                                     [](const nlohmann::json& element, const std::string& path) {
                                         if (!element.is_string())
                                             throw typeMismatch(path, "a string", element);
                                         return element.get<std::string>();
                                     });
}

JsonObjectReader JsonObjectReader::requiredObject(std::string_view key) const {
    // The nested reader refers into the same tree and extends the path; its constructor rejects a
    // value that is not an object.
    return JsonObjectReader(requiredMember(key, "an object"), pathFor(key));
}

namespace qn::json {

std::optional<int64_t> asInt64(const nlohmann::json& value) {
    // is_number_integer is also true for unsigned values, so these are excluded here and get their
    // range check below. The parser stores a plain 7 as unsigned and -7 as signed.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<uint64_t>();
        // 9223372036854775807 still fits; one more gives none instead of wrapping to a negative
        // number.
        if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return static_cast<int64_t>(u);
        }
        return std::nullopt;
    }
    if (value.is_number_float()) {
        // A number written with a zero fraction (7.0) is still a whole number.
        const double d = value.get<double>();
        // Casting a double outside the range of int64_t is undefined, so the bounds come first.
        // The upper one is strict because 2^63 itself does not fit, while -2^63 does. Thus 7.0
        // gives 7, and 7.5 gives none.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9.223372036854775808e18 &&
            d < 9.223372036854775808e18) {
            return static_cast<int64_t>(d);
        }
    }
    return std::nullopt;
}

nlohmann::json parse(std::string_view body) {
    try {
        return nlohmann::json::parse(body);
    } catch (const nlohmann::json::parse_error& e) {
        // The path is empty because a syntax error concerns the body as a whole and not one
        // member.
        throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted, "",
                                "the data is not valid JSON: " + withoutQuotedInput(e.what()));
    }
}

}  // namespace qn::json
