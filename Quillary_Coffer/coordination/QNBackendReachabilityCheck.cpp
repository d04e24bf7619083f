/*
 * Decides whether the configured back end can be reached, by default through GLib's network
 * monitor. isReachable() reads the address from the config on each call and has endpointOf() split
 * it. Without a usable endpoint, or with a loopback host, it answers true; other hosts go to the
 * probe, which may block.
 */
#include "coordination/QNBackendReachabilityCheck.h"

#include <gio/gio.h>

#include "core/logging/QNLogger.h"

namespace {

bool gioCanReach(const std::string& host, uint16_t port) {
    GSocketConnectable* address = g_network_address_new(host.c_str(), port);
    GError* error = nullptr;
    const gboolean reachable =
        g_network_monitor_can_reach(g_network_monitor_get_default(), address, nullptr, &error);
    if (error != nullptr) {
        QNLogger::debug([&] {
            return "Back end " + host + ":" + std::to_string(port) +
                   " is not reachable: " + error->message;
        });
        g_error_free(error);
    }
    g_object_unref(address);
    return reachable != FALSE;
}

}  // namespace

QNBackendReachabilityCheck::QNBackendReachabilityCheck(
    std::shared_ptr<ConfigManagerProtocol> config, Probe probe)
    : config_(std::move(config)), probe_(probe ? std::move(probe) : Probe(gioCanReach)) {}

bool QNBackendReachabilityCheck::isReachable() const {
    const auto url = config_->backendURL();
    const auto endpoint = url ? endpointOf(*url) : std::nullopt;
    if (!endpoint || isLoopbackHost(endpoint->host))
        return true;
    return probe_(endpoint->host, endpoint->port);
}

std::optional<QNBackendReachabilityCheck::Endpoint> QNBackendReachabilityCheck::endpointOf(
    const std::string& url) {
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr)
        return std::nullopt;
    std::optional<Endpoint> endpoint;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    std::string schemeText = scheme ? scheme : "";
    for (char& c : schemeText)
        c = g_ascii_tolower(c);
    if (host != nullptr && *host != '\0' && (schemeText == "http" || schemeText == "https")) {
        // GLib gives -1 when the address names no port: https alone then gives 443, while an
        // explicit 8443 is kept.
        const int port = g_uri_get_port(uri);
        endpoint = Endpoint{host, static_cast<uint16_t>(port > 0                ? port
                                                        : schemeText == "https" ? 443
                                                                                : 80)};
    }
    g_uri_unref(uri);
    return endpoint;
}

bool QNBackendReachabilityCheck::isLoopbackHost(const std::string& host) {
    if (g_ascii_strcasecmp(host.c_str(), "localhost") == 0)
        return true;
    GInetAddress* address = g_inet_address_new_from_string(host.c_str());
    if (address == nullptr)
        return false;
    const bool loopback = g_inet_address_get_is_loopback(address) != FALSE;
    g_object_unref(address);
    return loopback;
}
