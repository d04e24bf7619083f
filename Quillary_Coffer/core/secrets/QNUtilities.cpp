/*
 * Extracts one claim from a JWT by cutting out the payload, decoding it and looking the key up in
 * the parsed object.
 */
#include "core/secrets/QNUtilities.h"

#include "core/logging/QNLogger.h"
#include "core/secrets/Base64URL.h"

std::optional<nlohmann::json> QNUtilities::decodeJWT(const std::string& jwt,
                                                     const std::string& key) {
    const auto firstDot = jwt.find('.');
    if (firstDot == std::string::npos) {
        QNLogger::error("Invalid JWT format: not enough segments.");
        return std::nullopt;
    }
    const auto secondDot = jwt.find('.', firstDot + 1);
    // For "aa.bbbb.cc" the dots are at 2 and 7, so 4 characters from index 3 are taken; without a
    // second dot, the rest is.
    const auto bytes = decodeBase64URL(std::string_view(jwt).substr(
        firstDot + 1,
        secondDot == std::string::npos ? std::string::npos : secondDot - firstDot - 1));
    if (!bytes) {
        QNLogger::error("Failed to decode JWT payload segment.");
        return std::nullopt;
    }
    // Malformed JSON yields a discarded value, which the object check below also rejects.
    const auto object = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    return *it;
}
