/*
 * Holds the libcurl set-up that exchanges share: global initialisation, connection options and
 * header lists.
 */
#include "service_client/CurlSupport.h"

#include <mutex>

namespace qn::curl_support {

void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void applyConnectionOptions(CURL* curl, const ConnectionLimits& limits) {
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 16L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(limits.connectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytesPerSecond);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.lowSpeedTime.count()));
}

void applyConnectionOptions(CURL* curl, std::chrono::seconds idleTimeout) {
    // With 30 seconds, connecting may take 30,000 ms, and a transfer fails after averaging under 1
    // byte a second for 30 seconds.
    applyConnectionOptions(curl, ConnectionLimits{idleTimeout, 1, idleTimeout});
}

void appendHeader(HeaderList& list, const char* line) {
    // A successful append returns the head of the same nodes, so the old pointer is released
    // before the reset; otherwise the reset would free the nodes just extended.
    if (curl_slist* grown = curl_slist_append(list.get(), line)) {
        (void)list.release();
        list.reset(grown);
    }
}

}  // namespace qn::curl_support
