/*
 * Turns failed HTTP exchanges into errors and readable texts. undecodedExchangeFailure() builds a
 * QNError from the raw result, and failureText() turns such an error into a log line, relying on
 * unacceptableStatus() for the same wording in both places. The remaining functions read what a
 * server sends along: a retry delay or a message in a JSON body.
 */
#include "service_client/ServiceErrors.h"

#include <glib.h>

#include <algorithm>
#include <charconv>

#include "platform/Addresses.h"
#include "platform/Dates.h"

namespace service_errors {

std::string unacceptableStatus(long status) {
    return "HTTP status " + std::to_string(status);
}

std::string transportFailure(const std::string& transportDescription) {
    return transportDescription;
}

std::string undecodableBody(const std::string& decoderDescription) {
    return "The answer could not be read: " + decoderDescription;
}

std::string emptyBody() {
    return "The answer was empty.";
}

std::string requestLine(HTTPMethod method, const std::string& url) {
    std::string path = qn::addresses::afterAuthority(url).value_or(url);
    // find_first_of gives npos when there is no query or fragment, and erase(npos) would throw.
    // The minimum turns that into the end of the string, where nothing is erased; "/a?x=1" is cut
    // at 2 to "/a".
    path.erase(std::min(path.find_first_of("?#"), path.size()));
    return std::string(methodName(method)) + " " + (path.empty() ? "/" : path);
}

std::string failureText(const QNError& error) {
    const auto& status = error.details().status;
    if (!status)
        return error.description();
    const std::string statusText = unacceptableStatus(*status);
    // A transfer that broke off after the headers (too slow, cut) says what
    // the transfer library saw; it never quotes the body.
    if (error.domain() == kTransportErrorDomain)
        return statusText + ", then " + error.description();
    // Otherwise a success status fails only for its body, which may hold
    // tokens (and a parser's message quotes what it read): the body stays
    // out of the log.
    if (*status >= 200 && *status <= 299)
        return statusText + ", an answer that could not be read";
    // undecodedExchangeFailure() uses the status text as the description, so without this test the
    // log would read "HTTP status 503: HTTP status 503".
    if (error.description() == statusText || error.description().empty())
        return statusText;
    return statusText + ": " + error.description();
}

std::string emptyBodyForType(const std::string& typeName) {
    return "The server sent no content where a " + typeName + " was expected.";
}

QNError undecodedExchangeFailure(const HttpResult& result, std::optional<double> retryAfter) {
    // The result must hold a response whenever it has no transport error, since the response is
    // then read without a test. Both can be present when a transfer broke off after the headers:
    // the description then comes from the transport and the code from the status.
    const std::string description = result.transportError
                                        ? transportFailure(*result.transportError)
                                        : unacceptableStatus(result.response->status);
    QNErrorDetails details;
    details.retryAfter = retryAfter;
    if (result.response) {
        details.status = result.response->status;
        // An empty body leaves responseBytes unset, so bytes that are present number at least one.
        if (!result.response->body.empty())
            details.responseBytes = result.response->body;
    }
    const int64_t code = result.response ? result.response->status : -1;
    return QNError(description, code, description, std::move(details));
}

std::optional<double> parseSeconds(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    // from_chars ignores the locale and takes no leading "+" or blank.
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must reach the end of the text, so "120s" gives nothing. from_chars also accepts
    // "nan" and "inf", which callers have to expect; retry_policy::waitSeconds() tests for NaN.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<double> retryAfterSeconds(std::string_view header, qn::TimePoint now) {
    // A number is returned as written, even below 0; only dates are clamped in this function.
    if (auto seconds = parseSeconds(header))
        return seconds;
    if (auto date = qn::dates::parseHttp(header)) {
        const double ahead = std::chrono::duration<double>(*date - now).count();
        return ahead < 0 ? 0.0 : ahead;
    }
    return std::nullopt;
}

std::string capitalizedWords(std::string_view text) {
    std::string out;
    bool atWordStart = true;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    while (p < end) {
        // With an end given, GLib returns null when no further character starts before it, so the
        // last character runs up to `end`.
        const char* next = g_utf8_find_next_char(p, end);
        if (next == nullptr)
            next = end;
        // The result is -1 for an invalid sequence and -2 for one that is cut short.
        const gunichar c = g_utf8_get_char_validated(p, next - p);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            out.append(p, next);  // not UTF-8: keep the byte as it is
            atWordStart = false;
        } else {
            const gunichar mapped = atWordStart ? g_unichar_toupper(c) : g_unichar_tolower(c);
            char buffer[6];
            // g_unichar_to_utf8 writes at most 6 bytes and no terminator, so the returned length
            // decides how much is appended.
            out.append(buffer, g_unichar_to_utf8(mapped, buffer));
            // Only whitespace opens a new word: "file_name" becomes "File_name".
            atWordStart = g_unichar_isspace(c);
        }
        p = next;
    }
    return out;
}

std::optional<std::string> serverMessage(const nlohmann::json& parsed) {
    if (!parsed.is_object())
        return std::nullopt;
    const auto error = parsed.find("error");
    // A null member counts as absent, so {"error": null} does not hide the entries of "errors".
    const bool hasError = error != parsed.end() && !error->is_null();
    if (hasError && !error->is_string())
        return std::nullopt;
    const auto errors = parsed.find("errors");
    const bool hasErrors = errors != parsed.end() && !errors->is_null();
    if (hasErrors) {
        if (!errors->is_object())
            return std::nullopt;
        // Every entry is checked before any text is built, so one wrong type gives nothing instead
        // of half a message. This also applies when "error" holds usable text. The
        // get<std::string>() calls below rely on these checks.
        for (const auto& [key, list] : errors->items()) {
            if (!list.is_array())
                return std::nullopt;
            for (const auto& entry : list) {
                if (!entry.is_string())
                    return std::nullopt;
            }
        }
    }
    if (hasError)
        return error->get<std::string>();
    if (!hasErrors)
        return std::nullopt;
    std::string message;
    // Keys come in the JSON object's own order. {"name": ["is short", "is taken"]} gives "Name: is
    // short, is taken". An empty "errors" object gives an empty string, which is not the same as
    // nothing.
    for (const auto& [key, list] : errors->items()) {
        if (!message.empty())
            message.push_back('\n');
        message += capitalizedWords(key) + ": ";
        bool first = true;
        for (const auto& entry : list) {
            if (!first)
                message += ", ";
            message += entry.get<std::string>();
            first = false;
        }
    }
    return message;
}

}  // namespace service_errors
