/*
 * Keeps one curl share handle through which separate requests see the same cookies, DNS results,
 * TLS sessions and connections. Curl calls the two lock functions around its use of shared data,
 * and they pick a mutex from the jar's array by the kind of data.
 */
#include "session/login/QNLoginCookieJar.h"

#include <curl/curl.h>

#include "service_client/CurlSupport.h"

// Curl's kind of data is used directly as an index into the array, so the array must cover the
// whole enumeration.
static_assert(CURL_LOCK_DATA_LAST <= std::tuple_size_v<QNLoginCookieJar::Locks>);

namespace {

void lockShared(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    (*static_cast<QNLoginCookieJar::Locks*>(user))[static_cast<size_t>(data)].lock();
}

void unlockShared(CURL*, curl_lock_data data, void* user) {
    (*static_cast<QNLoginCookieJar::Locks*>(user))[static_cast<size_t>(data)].unlock();
}

}  // namespace

const std::shared_ptr<QNLoginCookieJar>& QNLoginCookieJar::shared() {
    static const auto* jar =
        new std::shared_ptr<QNLoginCookieJar>(std::make_shared<QNLoginCookieJar>());
    return *jar;
}

QNLoginCookieJar::QNLoginCookieJar() {
    qn::curl_support::initialiseOnce();
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &lockShared);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &unlockShared);
    // Curl keeps this pointer and passes it to both lock functions, so the array must stay at the
    // same place for as long as the share exists.
    curl_share_setopt(share_, CURLSHOPT_USERDATA, &locks_);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
}

QNLoginCookieJar::~QNLoginCookieJar() {
    curl_share_cleanup(share_);
}

void QNLoginCookieJar::attach(CURL* curl, bool fresh) {
    curl_easy_setopt(curl, CURLOPT_SHARE, share_);
    // An empty file name turns the cookie engine on without reading a file.
    if (fresh)
        curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
}

void QNLoginCookieJar::clear() {
    CURL* curl = curl_easy_init();
    if (curl == nullptr)
        return;
    curl_easy_setopt(curl, CURLOPT_SHARE, share_);
    // "ALL" erases the cookies of the engine this handle uses, which is the shared one because the
    // share was attached first.
    curl_easy_setopt(curl, CURLOPT_COOKIELIST, "ALL");
    curl_easy_cleanup(curl);
}
