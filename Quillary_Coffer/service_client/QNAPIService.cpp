/*
 * Sends the service's authenticated calls to the back end. Each one takes its address, token and
 * API key from the managers in deps_ at the time of the call, so changes there apply without
 * rebuilding the service. The two performRequest functions run their exchange inside
 * executeWithRetry(), one returning the raw body and the other discarding it, while
 * fetchServerTime() makes a single direct exchange. Failures reach callers as exceptions.
 */
#include "service_client/QNAPIService.h"

#include "core/config/ConfigManager.h"
#include "core/logging/QNLogger.h"
#include "core/secrets/QNTokenManager.h"
#include "platform/Dates.h"
#include "service_client/JWTValidator.h"
#include "service_client/QNBackendReachability.h"
#include "service_client/QNFileTransferManager.h"
#include "service_client/QNNetworkHeaders.h"
#include "service_client/QNTrustedSessionManager.h"
#include "service_client/ServiceErrors.h"

namespace se = service_errors;

const std::shared_ptr<QNAPIService>& QNAPIService::shared() {
    static const auto* instance = new std::shared_ptr<QNAPIService>([] {
        QNAPIServiceDependencies deps;
        deps.tokenManager = QNTokenManager::shared();
        deps.configManager = ConfigManager::shared();
        deps.tokenValidator = JWTValidator::shared();
        // The interface tells the user when the back end stops answering.
        deps.transport = qnObservingReachability(QNTrustedSessionManager::shared().transport(),
                                                 QNBackendReachability::shared());
        deps.checkStorageOnStart = true;
        return std::make_shared<QNAPIService>(std::move(deps));
    }());
    return *instance;
}

// Fills in a default for each optional collaborator left empty. The token and configuration
// managers get none and must be supplied. storageFigures_ is initialised before the body runs,
// when deps_.clock may still be empty, so the clock's fallback is written twice; deps_ must stay
// declared ahead of storageFigures_ for this to read a filled value.
QNAPIService::QNAPIService(QNAPIServiceDependencies dependencies)
    : deps_(std::move(dependencies)),
      storageFigures_(deps_.clock ? deps_.clock : qn::Clock::system()) {
    if (!deps_.utilities)
        deps_.utilities = std::make_shared<QNUtilities>();
    if (!deps_.requestFactory)
        deps_.requestFactory = std::make_shared<DefaultNetworkRequestFactory>();
    if (!deps_.transport)
        deps_.transport = QNTrustedSessionManager::shared().transport();
    if (!deps_.clock)
        deps_.clock = qn::Clock::system();
    if (!deps_.sleeper)
        deps_.sleeper = std::make_shared<SystemSleeper>();
    if (!deps_.random)
        deps_.random = std::make_shared<SystemRandomSource>();
    if (!deps_.appVersion)
        deps_.appVersion = [] { return QNNetworkHeaders::getFullAppVersion(); };
    if (deps_.notificationCenter == nullptr)
        deps_.notificationCenter = &qn::NotificationCenter::defaultCenter();
    if (!deps_.fileTransferManager)
        deps_.fileTransferManager = QNFileTransferManager::shared();
    if (deps_.storageAlerts == nullptr)
        deps_.storageAlerts = &QNStorageAlerts::shared();
    // Kept last, because the check may use any of the collaborators filled in above. Without a
    // stored access token there is no one to check for, so it is skipped.
    if (deps_.checkStorageOnStart && deps_.tokenManager->getAccessToken())
        checkStorageUsageAndNotify();
}

// With no back end configured this is empty, and addresses built on it are bare paths such as
// "/api/usage".
std::string QNAPIService::baseURL() const {
    return deps_.configManager->backendURL().value_or("");
}

// Replaces any earlier callback; the lock keeps the swap from overlapping other users of
// afterSignOut_ that take it.
void QNAPIService::setAfterSignOut(std::function<void()> callback) {
    std::lock_guard lock(afterSignOutMutex_);
    afterSignOut_ = std::move(callback);
}

QNRequestContext QNAPIService::requestContext() const {
    return {deps_.transport, deps_.clock};
}

HTTPHeaders QNAPIService::commonHeaders() const {
    return QNNetworkHeaders::commonHeaders(deps_.appVersion(), deps_.configManager->backendURL());
}

// Nothing is returned only when there is no access token; a missing API key merely leaves its
// header out.
std::optional<HTTPHeaders> QNAPIService::getAuthenticatedHeaders() const {
    const auto token = deps_.tokenManager->getAccessToken();
    if (!token)
        return std::nullopt;
    HTTPHeaders headers = commonHeaders();
    headers.set("Authorization", "Bearer " + *token);
    // An empty key is treated like a missing one. exchange() sets the flag and returns its old
    // value in one step, so of several concurrent callers only the first logs the warning.
    const auto apiKey = deps_.configManager->apiKey();
    if (apiKey && !apiKey->empty()) {
        headers.set("X-API-Key", *apiKey);
    } else if (!warnedOfMissingApiKey_.exchange(true)) {
        // A back end without a key is a set-up, not an event: said once.
        QNLogger::warning(
            "X-API-Key is missing — no API key is configured (\"APIKey\"); requests go without "
            "it");
    }
    return headers;
}

// For callers that cannot go on without a token: its absence becomes a 401 error raised before
// anything is sent.
HTTPHeaders QNAPIService::requireAuthenticatedHeaders() const {
    auto headers = getAuthenticatedHeaders();
    if (!headers)
        throw QNError("AuthError", 401, "No bearer token found.");
    return std::move(*headers);
}

void QNAPIService::logRequest(HTTPMethod method, const std::string& url,
                              const QNParameters& data) const {
    // Tested first so that the body is not serialised when debug logging is off.
    if (data.empty() || !QNLogger::isEnabled(LogLevel::debug))
        return;
    std::string body;
    try {
        body = data.dump();
    } catch (const nlohmann::json::exception&) {
        return;  // not valid UTF-8: not logged, the request goes on
    }
    QNLogger::debug(">> REQUEST: " + std::string(methodName(method)) + " " + url);
    QNLogger::debug(">> REQUEST BODY: " + body);
}

// A 404 is logged at debug level and other statuses as errors. A failure that carries no status
// logs nothing here.
void QNAPIService::logFailureStatus(const QNError& failure) {
    const auto& status = failure.details().status;
    if (!status)
        return;
    const std::string line = "HTTP Status: " + std::to_string(*status);
    if (*status == 404) {
        QNLogger::debug(line);
    } else {
        QNLogger::error(line);
    }
}

std::string QNAPIService::performRequestAndReturnData(const std::string& url, HTTPMethod method,
                                                      const QNParameters& data,
                                                      std::stop_token stop) {
    // The headers are built inside the callable, so each run of it reads the access token afresh
    // instead of repeating an earlier header. The captures are references, which is sound only
    // because the callable runs before this function returns.
    return executeWithRetry<std::string>(
        1,
        [&] {
            HttpRequest request{method, url, requireAuthenticatedHeaders(), std::nullopt};
            logRequest(method, url, data);
            // GET and DELETE carry the parameters in the query: {"a": 1} on "/x" gives "/x?a=1".
            // Other methods send them as JSON, and with no parameters they get neither a body nor
            // a Content-Type.
            if (method == HTTPMethod::GET || method == HTTPMethod::DELETE) {
                request.url = parameter_encoding::appendingQuery(
                    url, parameter_encoding::urlEncodedPairs(data));
            } else if (!data.empty()) {
                request.body = data.dump();
                request.headers.set("Content-Type", "application/json");
            }
            HttpResult result = deps_.transport->perform(request);
            // The transport error must be tested first, since after one there may be no response
            // whose status could be read.
            if (result.transportError || !isSuccessStatus(result.response->status))
                throw se::undecodedExchangeFailure(result);
            return std::move(result.response->body);
        },
        std::move(stop));
}

void QNAPIService::performRequestWithoutBody(const std::string& url, HTTPMethod method,
                                             const QNParameters& data, std::stop_token stop) {
    executeWithRetry<void>(
        1,
        [&] {
            // Chooses the encoding that QNNetworkRequest applies: parameters as JSON except for
            // GET and DELETE.
            const bool isJSONRequest = method != HTTPMethod::GET && method != HTTPMethod::DELETE;
            const QNNetworkRequest request(url, method, data, requireAuthenticatedHeaders(),
                                           isJSONRequest, requestContext());
            request.performVoid();
        },
        std::move(stop));
}

// Asks with HEAD because only the "Date" header is wanted. The status is not examined, so an error
// answer serves as well if it carries a readable date. Raises when there is no token, no response
// or no date that parses.
qn::TimePoint QNAPIService::fetchServerTime() {
    const HTTPHeaders headers = requireAuthenticatedHeaders();
    const HttpResult result = deps_.transport->perform(
        {HTTPMethod::HEAD, baseURL() + "/api/usage", headers, std::nullopt});
    if (result.response) {
        if (auto date = result.response->headers.value("Date")) {
            if (auto time = qn::dates::parseHttp(*date))
                return *time;
        }
    }
    throw QNError("QNAPIService", -1, "Could not parse server Date header");
}
