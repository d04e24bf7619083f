/*
 * Turns a JSON object of parameters into percent-encoded pairs and places such pairs in an
 * address. collectPairs() walks nested values depth first, building up the bracketed key, and
 * escapes key and value only at a leaf. No state is kept between calls.
 */
#include "service_client/ParameterEncoding.h"

#include <vector>

namespace parameter_encoding {
namespace {

bool isUnescaped(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/' || c == '?';
}

std::string escape(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Unsigned, so that bytes above 127 give valid table indexes. Encoding is per byte: a space
    // (0x20) becomes %20, and a two-byte UTF-8 character becomes two escapes.
    for (unsigned char c : text) {
        if (isUnescaped(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

// Strings are taken without the quotes dump() would add, and null becomes empty text, giving
// "key=".
std::string scalarText(const nlohmann::json& value) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_boolean())
        return value.get<bool>() ? "1" : "0";
    if (value.is_null())
        return "";
    return value.dump();
}

// {"a": {"b": [1, true]}} gives "a%5Bb%5D%5B%5D=1" twice, once per element. An empty list or
// object gives no pair, so its key vanishes from the result.
void collectPairs(const std::string& key, const nlohmann::json& value,
                  std::vector<std::string>& out) {
    if (value.is_object()) {
        for (const auto& [member, nested] : value.items())
            collectPairs(key + "[" + member + "]", nested, out);
    } else if (value.is_array()) {
        for (const auto& element : value)
            collectPairs(key + "[]", element, out);
    } else {
        out.push_back(escape(key) + "=" + escape(scalarText(value)));
    }
}

}  // namespace

std::string urlEncodedPairs(const QNParameters& parameters) {
    std::vector<std::string> pairs;
    if (parameters.is_object()) {
        // nlohmann's object keeps its keys in ascending order.
        for (const auto& [key, value] : parameters.items())
            collectPairs(key, value, pairs);
    }
    std::string joined;
    for (const auto& pair : pairs) {
        if (!joined.empty())
            joined.push_back('&');
        joined += pair;
    }
    return joined;
}

bool encodesIntoQuery(HTTPMethod method) {
    return method == HTTPMethod::GET || method == HTTPMethod::HEAD || method == HTTPMethod::DELETE;
}

std::string appendingQuery(const std::string& url, const std::string& pairs) {
    if (pairs.empty())
        return url;
    // The query must come before any fragment: "/p?x=1#f" with "a=2" becomes "/p?x=1&a=2#f". Only
    // the part before "#" is searched for "?", since one inside the fragment starts no query.
    const auto fragment = url.find('#');
    const std::string base = url.substr(0, fragment);
    const std::string tail = fragment == std::string::npos ? "" : url.substr(fragment);
    const char separator = base.find('?') == std::string::npos ? '?' : '&';
    return base + separator + pairs + tail;
}

}  // namespace parameter_encoding
