#include "service_client/QNNetworkHeaders.h"

std::string QNNetworkHeaders::fullAppVersion(const std::optional<std::string>& shortVersion,
                                             const std::optional<std::string>& build) {
    return shortVersion.value_or("1.0") + "." + build.value_or("0");
}

HTTPHeaders QNNetworkHeaders::commonHeaders(const std::string& fullAppVersion,
                                            const std::optional<std::string>& backendURL) {
    HTTPHeaders headers;
    headers.set("User-Agent", "QuillaryCofferSync/" + fullAppVersion);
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

// TODO(bundle): read the main bundle once it has landed.
std::string QNNetworkHeaders::getFullAppVersion() {
    return fullAppVersion(std::nullopt, std::nullopt);
}
