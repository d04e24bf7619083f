/*
 * Judges a failed token refresh by its status and, for 400 and 401, by the wording of the error.
 * classify() either declares the session expired or hands over to countFailure(), which lets early
 * failures pass and replaces the last one with a final error. Both outcomes that end a run of
 * failures set failCount_ back to 0.
 */
#include "service_client/RefreshFailureClassifier.h"

#include <glib.h>

#include <algorithm>
#include <string>

#include "core/logging/QNLogger.h"

namespace {

std::string lowercased(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for the negative values that
    // non-ASCII bytes have where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool namesTheEndOfTheToken(const std::string& text) {
    // A plain substring search, so "invalid_grant" matches too. The text must already be in lower
    // case.
    return text.find("expired") != std::string::npos || text.find("invalid") != std::string::npos ||
           text.find("revoked") != std::string::npos;
}

// The raw body of the failed exchange as lower-case text, when it is UTF-8.
std::string responseText(const QNError& failure) {
    const auto& bytes = failure.details().responseBytes;
    // Without a readable body the verdict rests on the description alone.
    if (!bytes || !g_utf8_validate(bytes->data(), static_cast<gssize>(bytes->size()), nullptr))
        return "";
    return lowercased(*bytes);
}

}  // namespace

RefreshFailureClassifier::Verdict RefreshFailureClassifier::classify(const QNError& failure) {
    // An error without a response status is judged by its code, so a code of 401 is treated like a
    // 401 answer.
    const int64_t status = failure.details().status.value_or(failure.code());
    if (status == 400 || status == 401) {
        const std::string description = lowercased(failure.description());
        const std::string body = responseText(failure);
        QNLogger::debug([&] { return "Refresh failed response body: " + body; });
        if (namesTheEndOfTheToken(description) || namesTheEndOfTheToken(body)) {
            QNLogger::error([&] {
                return "Refresh token is expired/invalid (Status: " + std::to_string(status) +
                       "). Session expired.";
            });
            failCount_ = 0;
            return {true, std::nullopt};
        }
        QNLogger::warning([&] {
            return "Server returned " + std::to_string(status) +
                   " during refresh, but error doesn't indicate token expiry.";
        });
        return countFailure("Max refresh retries reached due to server issues.",
                            "Token refresh temporarily unavailable.");
    }
    // Here the status alone decides; the wording is not looked at.
    if (status == 403) {
        QNLogger::error("Refresh token rejected with 403. Session expired.");
        failCount_ = 0;
        return {true, std::nullopt};
    }
    // Other statuses and failures without a response end here. They share the counter with the 400
    // and 401 case above, so a mixed run adds up.
    return countFailure("Max refresh retries reached due to network issues.",
                        "Token refresh failed due to network/server issues.");
}

RefreshFailureClassifier::Verdict RefreshFailureClassifier::countFailure(const char* reason,
                                                                         const char* description) {
    // With a limit of 3, the first two failures leave the counter at 1 and 2 and return an empty
    // verdict. The third makes it 3, which is no longer below the limit, so the replacement error
    // is returned.
    if (++failCount_ < kMaxRefreshRetries)
        return {false, std::nullopt};
    QNLogger::error(reason);
    failCount_ = 0;
    return {false, QNError("Auth", -1, description)};
}
