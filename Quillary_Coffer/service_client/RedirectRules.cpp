/*
 * Works out the request that follows a redirect. nextRequest() first checks the target's scheme
 * and host and may answer with a Refusal; otherwise it copies the current request and then adjusts
 * method, body and headers on the copy.
 */
#include "service_client/RedirectRules.h"

#include "service_client/QNPresignedURL.h"

namespace qn::redirect_rules {
namespace {

std::optional<std::string> originOf(const std::string& url) {
    const auto parsed = presigned_url::parse(url);
    if (!parsed || parsed->host.empty())
        return std::nullopt;
    return presigned_url::hostKey(*parsed);
}

HTTPHeaders withoutCredentials(const HTTPHeaders& headers) {
    HTTPHeaders kept;
    for (const auto& field : headers.fields()) {
        // Each field is put alone into a header set, so that contains() decides what counts as the
        // same name.
        HTTPHeaders probe;
        probe.add(field.first, field.second);
        if (probe.contains("Authorization") || probe.contains("X-API-Key"))
            continue;
        kept.add(field.first, field.second);
    }
    return kept;
}

}  // namespace

std::variant<HttpRequest, Refusal> nextRequest(const HttpRequest& current,
                                               const std::string& firstURL, long status,
                                               const std::string& target) {
    const auto from = presigned_url::parse(current.url);
    const auto to = presigned_url::parse(target);
    if (!to || (to->scheme != "https" && to->scheme != "http") || to->host.empty())
        return Refusal{"Refused a redirect to an address that is not http or https."};
    // Measured against the current hop, so http to https passes, but the way back is refused.
    if (from && from->scheme == "https" && to->scheme != "https")
        return Refusal{"Refused a redirect that leaves https."};

    HttpRequest next = current;
    next.url = target;
    // A 307 or 308 keeps a POST and its body, and a PUT answered with 301 stays a PUT.
    const bool becomesGet =
        (status == 303 && current.method != HTTPMethod::HEAD) ||
        ((status == 301 || status == 302) && current.method == HTTPMethod::POST);
    if (becomesGet) {
        next.method = HTTPMethod::GET;
        next.body.reset();
    }
    const auto firstOrigin = originOf(firstURL);
    // The comparison is with the first address, not the previous hop. An address without a
    // readable origin counts as foreign. Because `next` starts from `current`, credentials dropped
    // on one hop do not come back on a later one.
    if (!firstOrigin || originOf(target) != firstOrigin)
        next.headers = withoutCredentials(next.headers);
    return next;
}

}  // namespace qn::redirect_rules
