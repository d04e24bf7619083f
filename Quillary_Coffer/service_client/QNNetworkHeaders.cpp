/*
 * Builds the headers that identify the app to its back end. The overloads with parameters work
 * only from their arguments, while those without read the main bundle and the shared configuration
 * and pass the values on.
 */
#include "service_client/QNNetworkHeaders.h"

#include "core/config/ConfigManager.h"
#include "core/config/QNBundle.h"

std::string QNNetworkHeaders::fullAppVersion(const std::optional<std::string>& shortVersion,
                                             const std::optional<std::string>& build) {
    // "2.3" and "45" give "2.3.45"; with both missing the result is "1.0.0".
    return shortVersion.value_or("1.0") + "." + build.value_or("0");
}

HTTPHeaders QNNetworkHeaders::commonHeaders(const std::string& fullAppVersion,
                                            const std::optional<std::string>& backendURL) {
    HTTPHeaders headers;
    headers.set("User-Agent", "QuillaryCofferSync/" + fullAppVersion);
    // Without a back-end address both headers are left out, rather than set to an empty value.
    if (backendURL) {
        headers.set("Origin", *backendURL);
        headers.set("Referer", *backendURL);
    }
    return headers;
}

void QNNetworkHeaders::applyCommonHeaders(HTTPHeaders& headers, const HTTPHeaders& common) {
    for (const auto& [name, value] : common.fields())
        headers.set(name, value);
}

std::string QNNetworkHeaders::getFullAppVersion(const BundleProtocol& bundle) {
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const auto value = bundle.objectForInfoDictionaryKey(key);
        // A missing key stays empty here, so the defaults are applied in one place,
        // fullAppVersion().
        return value ? value->asString() : std::nullopt;
    };
    return fullAppVersion(text("CFBundleShortVersionString"), text("CFBundleVersion"));
}

std::string QNNetworkHeaders::getFullAppVersion() {
    return getFullAppVersion(*QNBundle::main());
}

HTTPHeaders QNNetworkHeaders::commonHeaders() {
    return commonHeaders(getFullAppVersion(), ConfigManager::shared()->backendURL());
}
