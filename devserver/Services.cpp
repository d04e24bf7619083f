/*
 * Checks a route handler runs before its own work: the caller's credentials and the paging
 * numbers. A failed check throws, so a handler that gets a value back can use it as it is. When an
 * API key is configured it is compared before the bearer token is looked at.
 */
#include "Services.h"

#include <charconv>

#include "ApiError.h"
#include "Crypto.h"

namespace qn::devserver {

void requireApiKey(const Services& services, const RequestContext& ctx) {
    const auto& key = services.options.apiKey;
    if (key && !crypto::constantTimeEqual(*key, ctx.req.get_header_value("X-API-Key"))) {
        throw ApiError(401, "API key missing or not accepted");
    }
}

std::string requireUser(Services& services, const RequestContext& ctx) {
    requireApiKey(services, ctx);
    return services.auth.authenticate(ctx.req.get_header_value("Authorization"));
}

namespace {

int64_t queryInteger(const RequestContext& ctx, const char* key, int64_t fallback, int64_t min,
                     int64_t max) {
    const auto text = ctx.query(key);
    if (!text)
        return fallback;
    int64_t value = 0;
    const auto* end = text->data() + text->size();
    const auto [ptr, ec] = std::from_chars(text->data(), end, value);
    // from_chars stops at the first character it cannot use, so `ptr` must reach the end: "10x" is
    // refused. Out-of-range values are refused, not clamped: limit=1001 throws.
    if (text->empty() || ec != std::errc() || ptr != end || value < min || value > max) {
        throw fieldError(key, "must be a whole number from " + std::to_string(min) + " to " +
                                  std::to_string(max));
    }
    return value;
}

}  // namespace

Paging readPaging(const RequestContext& ctx) {
    return {queryInteger(ctx, "offset", 0, 0, INT64_MAX),
            queryInteger(ctx, "limit", 100, 1, kMaxPageSize)};
}

}  // namespace qn::devserver
