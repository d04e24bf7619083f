/*
 * Runs blocking HTTP exchanges on pooled libcurl easy handles. perform borrows one handle for a
 * whole redirect chain and calls performOnce for each hop; that call resets the handle, sets its
 * options afresh, and collects body and headers through callbacks into its own locals. A redirect
 * target coming back makes perform ask the redirect rules for the next request, until an answer, a
 * failure or a refusal ends the loop. The pool mutex guards only the idle list, so transfers run
 * in parallel, while the share object has locks of its own for the DNS and TLS data.
 */
#include "service_client/CurlTransport.h"

#include <curl/curl.h>

#include <array>
#include <cstring>

#include "service_client/CurlSupport.h"
#include "service_client/RedirectRules.h"

namespace curl_support = qn::curl_support;

namespace {

constexpr size_t kMaxIdleHandles = 32;
constexpr int kMaxRedirects = 16;

size_t appendBody(char* data, size_t size, size_t count, void* user) {
    // libcurl calls this once per chunk, so the body grows by appending. Returning less than the
    // full size would make libcurl abort the transfer.
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Collects the header fields of the last response (a redirect's are dropped
// when the next status line arrives).
size_t collectHeader(char* data, size_t size, size_t count, void* user) {
    auto* headers = static_cast<HTTPHeaders*>(user);
    const std::string_view line(data, size * count);
    // An interim answer such as 100 Continue starts with a status line too, so its fields are
    // dropped as well. The blank line that ends a header block has no colon and falls through.
    if (line.starts_with("HTTP/")) {
        *headers = HTTPHeaders();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        // Only the first colon separates: "X-Peer: a:80" gives the name "X-Peer" and the value
        // "a:80". Using add keeps repeated fields such as Set-Cookie.
        headers->add(std::string(trim(line.substr(0, colon))),
                     std::string(trim(line.substr(colon + 1))));
    }
    return size * count;
}

void setMethodAndBody(CURL* curl, const HttpRequest& request) {
    switch (request.method) {
        case HTTPMethod::GET:
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
            break;
        case HTTPMethod::HEAD:
            curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
            break;
        case HTTPMethod::POST:
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            break;
        default:
            // libcurl copies this string, so the temporary may die at the end of the statement.
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST,
                             std::string(methodName(request.method)).c_str());
            break;
    }
    if (request.body) {
        // The size is set explicitly so that a body with zero bytes in it is sent whole; otherwise
        // libcurl would measure it with strlen.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body->size()));
        // libcurl keeps this pointer without copying the data, so the request must stay alive and
        // unchanged until curl_easy_perform returns.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
    } else if (request.method == HTTPMethod::POST) {
        // Without an explicit empty body, libcurl would try to obtain the POST data from its read
        // callback.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    }
}

}  // namespace

// DNS answers and TLS sessions are shared by every handle of the pool.
struct CurlTransport::Shared {
    CURLSH* share = nullptr;
    // One mutex per kind of shared data, indexed by libcurl's own enumerator, so a DNS lookup does
    // not wait for a TLS session update.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    Shared() {
        share = curl_share_init();
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Shared() { curl_share_cleanup(share); }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Shared*>(user)->locks[static_cast<size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Shared*>(user)->locks[static_cast<size_t>(data)].unlock();
    }
};

CurlTransport::CurlTransport() : CurlTransport(Limits{}) {}

CurlTransport::CurlTransport(Limits limits) : limits_(limits) {
    // Global initialisation has to precede curl_share_init, which the Shared constructor calls.
    curl_support::initialiseOnce();
    shared_ = std::make_unique<Shared>();
}

// The idle handles are still attached to the share, and libcurl refuses to clean up a share in
// use. This body runs before the members are destroyed, so the handles go first and shared_
// afterwards.
CurlTransport::~CurlTransport() {
    for (void* handle : idle_)
        curl_easy_cleanup(static_cast<CURL*>(handle));
}

void* CurlTransport::acquire() {
    {
        std::lock_guard lock(poolMutex_);
        if (!idle_.empty()) {
            // The handle returned last is taken first, as its connections are the likeliest to be
            // still open.
            void* handle = idle_.back();
            idle_.pop_back();
            return handle;
        }
    }
    // Creating a handle happens outside the lock and may yield null, which perform reports as a
    // transport error.
    return curl_easy_init();
}

void CurlTransport::release(void* handle) {
    {
        std::lock_guard lock(poolMutex_);
        // The limit applies to idle handles, not to running exchanges: with 40 released at once,
        // 32 are kept and 8 are closed along with their connections.
        if (idle_.size() < kMaxIdleHandles) {
            idle_.push_back(handle);
            return;
        }
    }
    curl_easy_cleanup(static_cast<CURL*>(handle));
}

HttpResult CurlTransport::perform(const HttpRequest& request) {
    auto* curl = static_cast<CURL*>(acquire());
    if (curl == nullptr) {
        HttpResult result;
        result.transportError = "The HTTP client could not be started.";
        return result;
    }
    // Redirects are followed here rather than by curl, which would send
    // every header it was given (the API key among them) to any host and
    // follow https to http.
    HttpRequest hop = request;
    HttpResult result;
    for (int redirects = 0;; ++redirects) {
        // Declared inside the loop so that each hop starts with an empty target; performOnce
        // writes it only for a redirect, and an old value would keep the loop going.
        std::string target;
        result = performOnce(curl, hop, target);
        if (result.failed() || target.empty())
            break;
        // The counter is 0 for the first exchange, so 16 redirects mean 17 exchanges. If the last
        // one redirects again, the result keeps that response but counts as failed.
        if (redirects == kMaxRedirects) {
            result.transportError = "Too many redirects.";
            break;
        }
        // The original address is passed beside the current hop, so the rules can compare origins
        // with the first request even after several redirects. The response is present here,
        // because a target is set only together with one.
        auto next =
            qn::redirect_rules::nextRequest(hop, request.url, result.response->status, target);
        if (const auto* refusal = std::get_if<qn::redirect_rules::Refusal>(&next)) {
            result.transportError = refusal->reason;
            break;
        }
        hop = std::move(std::get<HttpRequest>(next));
    }
    release(curl);
    return result;
}

HttpResult CurlTransport::performOnce(void* handle, const HttpRequest& request,
                                      std::string& redirectTarget) {
    auto* curl = static_cast<CURL*>(handle);
    HttpResult result;
    // A reset keeps the handle's open connections and caches.
    curl_easy_reset(curl);

    std::string body;
    HTTPHeaders responseHeaders;
    // Zero-filled so that an empty first character later shows that libcurl wrote no detail, and
    // the generic text for the code is used instead.
    std::array<char, CURL_ERROR_SIZE> errorText{};
    curl_support::HeaderList headerLines;
    for (const auto& [name, value] : request.headers.fields()) {
        // "Name;" is curl's way of sending a header with an empty value.
        curl_support::appendHeader(headerLines,
                                   (value.empty() ? name + ";" : name + ": " + value).c_str());
    }
    // An empty value removes a header curl would add by itself.
    curl_support::appendHeader(headerLines, "Expect:");
    // For a request with a body, libcurl would otherwise declare it as form data by default.
    if (!request.headers.contains("Content-Type"))
        curl_support::appendHeader(headerLines, "Content-Type:");

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_SHARE, shared_->share);
    curl_support::applyConnectionOptions(
        curl, {limits_.connectTimeout, limits_.lowSpeedBytesPerSecond, limits_.lowSpeedTime});
    // Has to come after applyConnectionOptions, which switches following on.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // gzip and deflate cost a server little; brotli costs far more than it
    // saves on the small JSON answers of the back end.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerLines.get());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &collectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &responseHeaders);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText.data());
    setMethodAndBody(curl, request);

    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // A non-zero status means that a response began. It is kept even when the transfer then
    // failed, so the body may be incomplete while transportError is set.
    if (status != 0) {
        result.response =
            HttpResponse{status, std::move(responseHeaders), std::move(body), request.url};
        char* location = nullptr;
        // libcurl resolves the Location field to an absolute address and gives null when there is
        // none, so a plain 304 ends the chain as an ordinary answer. The text belongs to the
        // handle and is therefore copied.
        if (code == CURLE_OK && status >= 300 && status <= 399 &&
            curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
            location != nullptr)
            redirectTarget = location;
    }
    if (code != CURLE_OK) {
        result.transportError =
            errorText[0] != '\0' ? std::string(errorText.data()) : curl_easy_strerror(code);
    }
    // The handle must not keep pointers into this call's locals.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    return result;
}
