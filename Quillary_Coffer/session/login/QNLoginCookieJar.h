#pragma once

#include <array>
#include <memory>
#include <mutex>

typedef void CURLSH;
typedef void CURL;

// The login proxy's cookies. The web view neither stores cookies from answers
// of a scheme handler nor sends any, so the proxy keeps the sign-in pages'
// cookies here, in memory only: a curl share handle that every request of the
// proxy attaches to. Clearing the web view's website data and signing out
// clear it too.
//
// Thread safety: attach() and clear() may be called from any thread; curl
// serialises access to the shared cookies through this jar's locks. The jar
// must outlive every handle attached to it.
class QNLoginCookieJar {
  public:
    // The process's jar, shared by every login window. Never destroyed.
    static const std::shared_ptr<QNLoginCookieJar>& shared();

    QNLoginCookieJar();
    ~QNLoginCookieJar();
    QNLoginCookieJar(const QNLoginCookieJar&) = delete;
    QNLoginCookieJar& operator=(const QNLoginCookieJar&) = delete;

    // Makes `curl` read and store its cookies here. `fresh`: a handle that
    // never had the cookie engine on (curl keeps what turns it on across a
    // reset, and would not release a second copy).
    void attach(CURL* curl, bool fresh);

    // Forgets every cookie.
    void clear();

    // One lock per kind of data curl shares (cookies, DNS, TLS sessions).
    using Locks = std::array<std::mutex, 8>;

  private:
    CURLSH* share_ = nullptr;
    Locks locks_;
};
