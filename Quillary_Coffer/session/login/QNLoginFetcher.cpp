/*
 * Sends one request of the login proxy through libcurl and collects the answer in memory. A fetch
 * takes an easy handle from the pool or creates one, resets it, attaches the cookie jar, sets the
 * options, blocks in the transfer and puts the handle back. Curl's callbacks write into locals of
 * that call, so concurrent fetches share only the pool and the jar.
 */
#include "session/login/QNLoginFetcher.h"

#include <curl/curl.h>

#include <array>

#include "service_client/CurlSupport.h"
#include "session/login/QNLoginCookieJar.h"

namespace curl_support = qn::curl_support;

namespace {

constexpr std::chrono::seconds kIdleTimeout{60};

constexpr size_t kMaxIdleHandles = 8;

// Curl may deliver a body in many pieces, so they are appended; returning less than the full size
// would make it abort the transfer.
size_t appendBody(char* data, size_t size, size_t count, void* user) {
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

// Called once per header line. "Location: /a\r\n" is stored as "Location" and "/a"; the blank line
// that ends the block has no colon and is ignored.
size_t collectHeader(char* data, size_t size, size_t count, void* user) {
    auto* headers = static_cast<HTTPHeaders*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        *headers = HTTPHeaders();  // a 100 Continue's fields are not the answer's
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        headers->add(std::string(trim(line.substr(0, colon))),
                     std::string(trim(line.substr(colon + 1))));
    }
    return size * count;
}

// A non-zero result makes curl abort, and fetch() then reports that as a transport error.
int stopWhenAsked(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

void setMethodAndBody(CURL* curl, const QNLoginHop& hop) {
    if (hop.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (hop.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        // Sets only the method's name; without a body the request goes out like a GET under that
        // name.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    }
    if (hop.body && hop.method != "GET" && hop.method != "HEAD") {
        // The explicit size lets a body contain zero bytes. Curl does not copy the data, so the
        // hop must stay unchanged until the transfer ends.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(hop.body->size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, hop.body->data());
    }
}

}  // namespace

QNLoginCurlFetcher::QNLoginCurlFetcher(std::shared_ptr<QNLoginCookieJar> jar)
    : jar_(std::move(jar)) {
    curl_support::initialiseOnce();
}

// Runs before the members are destroyed, so the handles are detached from the share while the jar
// is still held.
QNLoginCurlFetcher::~QNLoginCurlFetcher() {
    for (void* handle : idle_)
        curl_easy_cleanup(static_cast<CURL*>(handle));
}

void* QNLoginCurlFetcher::acquire(bool& fresh) {
    fresh = false;
    {
        std::lock_guard lock(poolMutex_);
        if (!idle_.empty()) {
            void* handle = idle_.back();
            idle_.pop_back();
            return handle;
        }
    }
    // The lock is already released here, so creating a handle does not hold up other threads. The
    // flag tells the jar that the cookie engine still has to be turned on.
    fresh = true;
    return curl_easy_init();
}

void QNLoginCurlFetcher::release(void* handle) {
    {
        std::lock_guard lock(poolMutex_);
        if (idle_.size() < kMaxIdleHandles) {
            idle_.push_back(handle);
            return;
        }
    }
    // With eight handles already idle the ninth is closed, again outside the lock.
    curl_easy_cleanup(static_cast<CURL*>(handle));
}

HttpResult QNLoginCurlFetcher::fetch(const QNLoginHop& hop, std::stop_token stop) {
    HttpResult result;
    bool fresh = false;
    CURL* h = static_cast<CURL*>(acquire(fresh));
    if (h == nullptr) {
        result.transportError = "The HTTP client could not be started.";
        return result;
    }
    // A reset keeps the handle's connection for the next request.
    curl_easy_reset(h);
    std::string body;
    HTTPHeaders answerHeaders;
    std::array<char, CURL_ERROR_SIZE> errorText{};
    curl_support::HeaderList lines;
    // Curl takes "Name:" as an order to leave the field out, so a field with an empty value must
    // be written "Name;" to be sent.
    for (const auto& [name, value] : hop.headers.fields())
        curl_support::appendHeader(lines,
                                   (value.empty() ? name + ";" : name + ": " + value).c_str());
    // An empty "Expect:" stops curl from asking for a 100 Continue before larger bodies. The empty
    // "Content-Type:" below stops it from adding its form type to a body for which the page named
    // none.
    curl_support::appendHeader(lines, "Expect:");
    if (!hop.headers.contains("Content-Type"))
        curl_support::appendHeader(lines, "Content-Type:");

    curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
    jar_->attach(h, fresh);
    curl_support::applyConnectionOptions(h, kIdleTimeout);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // the proxy decides on redirects
    // gzip and deflate cost a server little; brotli costs far more than it
    // saves on pages of this size.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, lines.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &appendBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &collectHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &answerHeaders);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText.data());
    // Curl calls the progress function only with this switched off; without it a stop request
    // would go unnoticed.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &stopWhenAsked);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &stop);
    setMethodAndBody(h, hop);

    const CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // A transfer that ends without a status leaves both the response and the error unset, which
    // the proxy words as "Invalid server response".
    if (code == CURLE_OK && status != 0)
        result.response = HttpResponse{status, std::move(answerHeaders), std::move(body), hop.url};
    if (code != CURLE_OK) {
        result.transportError =
            errorText[0] != '\0' ? std::string(errorText.data()) : curl_easy_strerror(code);
    }
    // The handle must not keep pointers into this call's locals.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
    // Comes last, because another thread may take the handle as soon as it is back in the pool.
    release(h);
    return result;
}
