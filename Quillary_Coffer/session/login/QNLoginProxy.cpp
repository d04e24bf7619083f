/*
 * Carries one web view request through the network and returns a page, an address to load instead,
 * or a failure. The "qn" address is translated once, then a loop checks the host, builds the
 * headers, fetches and lets the redirect rules choose the outcome. State that changes between hops
 * lives in a local, so concurrent calls do not affect one another.
 */
#include "session/login/QNLoginProxy.h"

#include "core/logging/QNLogger.h"
#include "session/login/QNLoginAddress.h"
#include "session/login/QNLoginHeaders.h"
#include "session/login/QNLoginRedirect.h"

// The trust policy reads the member, since the parameter has been moved from by then;
// configuration_ must therefore stay declared before trust_.
QNLoginProxy::QNLoginProxy(QNLoginConfiguration configuration,
                           std::shared_ptr<QNLoginFetching> fetcher, std::string appVersion,
                           QNSystemLogWriter systemLog)
    : configuration_(std::move(configuration)),
      fetcher_(std::move(fetcher)),
      appVersion_(std::move(appVersion)),
      trust_(configuration_.trustedHosts, std::move(systemLog)) {}

std::optional<QNSchemeFailure> QNLoginProxy::refusal(const std::string& networkURL) const {
    if (trust_.isTrustedHost(networkURL))
        return std::nullopt;
    trust_.reportUntrusted(networkURL);
    return QNSchemeFailure{"Untrusted host"};
}

QNSchemeAnswer QNLoginProxy::perform(const QNSchemeRequest& request, std::stop_token stop) const {
    const auto first = qn::login_address::toNetworkAddress(request.url);
    if (!first)
        return QNSchemeFailure{"Failed to convert to HTTPS"};
    QNLoginHop hop{request.method, *first, request.headers, request.body};
    const HTTPHeaders pageHeaders = request.headers;
    for (int redirects = 0;; ++redirects) {
        if (auto refused = refusal(hop.url))
            return *refused;
        // Rebuilt from the page's original fields for the current address, so a key added for the
        // back end is not carried along when a redirect leads to another host.
        hop.headers =
            qn::login_headers::forRequest(pageHeaders, hop.url, configuration_, appVersion_);
        auto result = fetcher_->fetch(hop, stop);
        if (result.failed())
            return QNSchemeFailure{result.transportError.value_or("Invalid server response")};
        auto& answer = *result.response;
        const auto redirect = QNLoginRedirect::decide(answer.status, answer.headers, hop.url,
                                                      hop.method, request.mainFrame);
        switch (redirect.kind) {
            case QNLoginRedirect::Kind::passThrough:
                return QNSchemeResponse{answer.status,
                                        qn::login_headers::forWebView(answer.headers),
                                        std::move(answer.body), hop.url};
            case QNLoginRedirect::Kind::navigate:
                return QNSchemeNavigation{redirect.url};
            case QNLoginRedirect::Kind::follow:
                break;
        }
        // Sixteen redirects are followed: at the sixteenth the counter is 15 and 16 > 16 is false,
        // at the seventeenth it is 16 and the request fails. That allows at most 17 fetches.
        if (redirects + 1 > maxRedirects)
            return QNSchemeFailure{"Too many redirects"};
        // The new address goes back through the host check at the top of the loop before anything
        // is sent to it. A body dropped here stays dropped for later hops.
        hop.url = redirect.url;
        hop.method = redirect.method;
        if (!redirect.keepsBody)
            hop.body.reset();
    }
}
