/*
 * Turns one HTTP answer into a pass-through, a request the proxy sends itself, or a new main-frame
 * navigation. The early exits return the default-constructed result, which is passThrough; after
 * them the first matching rule decides, so the order of the tests matters.
 */
#include "session/login/QNLoginRedirect.h"

#include "session/login/QNLoginAddress.h"

namespace {

bool isSafeMethod(const std::string& method) {
    return method == "GET" || method == "HEAD";
}

}  // namespace

QNLoginRedirect QNLoginRedirect::decide(long status, const HTTPHeaders& headers,
                                        const std::string& answeringURL, const std::string& method,
                                        bool mainFrame) {
    QNLoginRedirect pass;
    if (status < 300 || status > 399)
        return pass;
    const auto location = headers.value("Location");
    if (!location)
        return pass;
    const auto target = qn::login_address::resolve(answeringURL, *location);
    if (!target)
        return pass;
    const auto schemeAddress = qn::login_address::toSchemeAddress(*target);
    if (!schemeAddress)
        return pass;

    // Tested before mainFrame because navigate carries GET and no body: a main-frame POST answered
    // 307 is followed with its body, while one answered 302 becomes a navigation.
    const bool keepsMethod = status == 307 || status == 308;
    if (keepsMethod && !isSafeMethod(method))
        return {Kind::follow, *target, method, true};
    if (mainFrame)
        return {Kind::navigate, *schemeAddress, "GET", false};
    // A sub-resource PUT answered 301 stays a PUT with its body; answered 303 it becomes a GET
    // without one.
    const bool becomesGet = (status == 303 && method != "HEAD") ||
                            ((status == 301 || status == 302) && method == "POST");
    if (becomesGet)
        return {Kind::follow, *target, "GET", false};
    return {Kind::follow, *target, method, true};
}
