/*
 * Lets a holder create requests without naming their concrete class; the default implementation
 * forwards its arguments to QNNetworkRequest.
 */
#pragma once

#include <memory>

#include "service_client/QNNetworkRequest.h"

// A maker of requests. The service client holds one but builds its requests
// with QNNetworkRequest's constructor directly.
class NetworkRequestFactory {
  public:
    // Virtual because owners may delete a factory through a pointer to this base.
    virtual ~NetworkRequestFactory() = default;
    // The caller owns the returned request.
    virtual std::unique_ptr<NetworkRequestExecuting> makeRequest(const std::string& url,
                                                                 HTTPMethod method,
                                                                 const QNParameters& data,
                                                                 const HTTPHeaders& headers,
                                                                 bool isJSONRequest) const = 0;
};

class DefaultNetworkRequestFactory final : public NetworkRequestFactory {
  public:
    std::unique_ptr<NetworkRequestExecuting> makeRequest(const std::string& url, HTTPMethod method,
                                                         const QNParameters& data,
                                                         const HTTPHeaders& headers,
                                                         bool isJSONRequest) const override {
        // No QNRequestContext is passed here, unlike in QNAPIService::performRequestWithoutBody(),
        // which hands over its own transport and clock.
        return std::make_unique<QNNetworkRequest>(url, method, data, headers, isJSONRequest);
    }
};
