/*
 * Reads one claim from the payload of a JWT. The payload is cut out between the dots, turned from
 * base64url into padded standard base64, decoded to bytes and parsed as JSON. A failure at any of
 * these steps gives nullopt, as does a missing claim. The other segments are not looked at.
 */
#include "core/QNUtilities.h"

#include <array>
#include <cstdint>

#include "core/QNLogger.h"

namespace {

// Standard base64 with "=" padding; no character is skipped or ignored.
std::optional<std::string> decodeBase64(const std::string& text) {
    // Maps each byte to its 6-bit value, with -1 for bytes outside the alphabet; built once, on
    // first use.
    static const std::array<int8_t, 256> table = [] {
        std::array<int8_t, 256> t{};
        t.fill(-1);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
        return t;
    }();
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int padding = 0;
        uint32_t group = 0;
        for (size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            // Padding counts only in the last two places of the last group. Anywhere else "="
            // falls through to the table, where it is -1 and fails.
            if (c == '=' && last && j >= 2) {
                ++padding;
                group <<= 6;
                continue;
            }
            const int8_t v = table[static_cast<unsigned char>(c)];
            if (v < 0 || padding > 0)
                return std::nullopt;
            group = (group << 6) | static_cast<uint32_t>(v);
        }
        // Four 6-bit values make 24 bits, or three bytes, less one for each "=": "TWE=" gives the
        // two bytes "Ma".
        out += static_cast<char>((group >> 16) & 0xFF);
        if (padding < 2)
            out += static_cast<char>((group >> 8) & 0xFF);
        if (padding < 1)
            out += static_cast<char>(group & 0xFF);
    }
    return out;
}

}  // namespace

std::optional<nlohmann::json> QNUtilities::decodeJWT(const std::string& jwt,
                                                     const std::string& key) {
    const auto firstDot = jwt.find('.');
    if (firstDot == std::string::npos) {
        QNLogger::error("Invalid JWT format: not enough segments.");
        return std::nullopt;
    }
    const auto secondDot = jwt.find('.', firstDot + 1);
    std::string payload =
        jwt.substr(firstDot + 1,
                   secondDot == std::string::npos ? std::string::npos : secondDot - firstDot - 1);
    for (char& c : payload) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
    }
    // base64url usually drops the padding that decodeBase64 requires: 6 characters get two "=". A
    // length of 4n + 1 gets three, and the decoder refuses it.
    while (payload.size() % 4 != 0)
        payload += '=';
    const auto bytes = decodeBase64(payload);
    if (!bytes) {
        QNLogger::error("Failed to decode JWT payload segment.");
        return std::nullopt;
    }
    // With exceptions off, bad JSON gives a discarded value, which is not an object and so ends in
    // nullopt below.
    const auto object = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    return *it;
}
