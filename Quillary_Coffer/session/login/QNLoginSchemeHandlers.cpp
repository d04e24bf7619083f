/*
 * Assembles the login proxy from process-wide and per-handler parts: each handler gets a proxy and
 * curl fetcher of its own, while the cookie jar and token validator are shared, so separate login
 * web views work over the same cookies.
 */
#include "session/login/QNLoginSchemeHandlers.h"

#include "core/config/ConfigManager.h"
#include "core/config/QNBundle.h"
#include "core/secrets/QNUtilities.h"
#include "service_client/JWTValidator.h"
#include "service_client/QNNetworkHeaders.h"
#include "session/QNWebSchemeHandler.h"
#include "session/login/QNLoginCookieJar.h"

QNLoginConfiguration qnLoginConfiguration() {
    return QNLoginConfiguration::load(*QNBundle::main(), *ConfigManager::shared());
}

std::shared_ptr<QNWebSchemeHandler> qnMakeLoginSchemeHandler(
    const QNLoginConfiguration& configuration) {
    // Ownership moves into the handler below; no other reference to the proxy is kept here.
    auto proxy = std::make_shared<QNLoginProxy>(
        configuration, std::make_shared<QNLoginCurlFetcher>(QNLoginCookieJar::shared()),
        QNNetworkHeaders::getFullAppVersion());
    return std::make_shared<QNWebSchemeHandler>(JWTValidator::shared(),
                                                std::make_shared<QNUtilities>(),
                                                qn::Clock::system(), std::move(proxy));
}
