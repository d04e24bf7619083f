/*
 * Sorts an address by its parsed scheme and host: without a readable host it is invalid, and any
 * scheme but https or loopback http is insecure.
 */
#include "service_client/KeySourceAddress.h"

#include "service_client/QNPresignedURL.h"

KeySourceAddress classifyKeySourceAddress(const std::string& text) {
    const auto address = qn::presigned_url::parse(text);
    if (!address || address->host.empty())
        return KeySourceAddress::invalid;
    if (address->scheme == "https")
        return KeySourceAddress::accepted;
    if (address->scheme == "http" && qn::presigned_url::isLoopbackHost(address->host))
        return KeySourceAddress::accepted;
    return KeySourceAddress::insecure;
}
