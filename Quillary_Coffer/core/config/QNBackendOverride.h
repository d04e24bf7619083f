#pragma once

#include <optional>
#include <string>

#include "core/config/PlistValue.h"

// The back end a run names in place of the bundle's default: the environment
// variable QN_BACKEND_URL, read once when the main bundle is made. It
// replaces "BackendURL", and every text value of the bundle that lies on the
// default back end's origin (the identity provider's discovery address
// "OidcConfig", an "Issuer" that is an address, the account and agreement
// pages) moves with it to the new origin, so that no request of the run,
// tokens and sign-in included, goes to the default back end. Values on any
// other origin, and values that are not addresses, stay as they are.
//
// Pure functions, thread-safe.
namespace qn::backend_override {

inline constexpr const char* kEnvironmentVariable = "QN_BACKEND_URL";

// The variable's value; none when it is unset or empty.
std::optional<std::string> fromEnvironment();

// Why `url` cannot be a back end's address (it must be an absolute http or
// https address with a host, without a user name or password, which would be
// logged); none when it can.
std::optional<std::string> problem(const std::string& url);

// `info` with "BackendURL" set to `url` and the values on the default back
// end's origin moved to the origin of `url`, each keeping its own path,
// query and fragment. With no usable default "BackendURL", only that key
// changes.
PlistValue::Dictionary applied(PlistValue::Dictionary info, const std::string& url);

}  // namespace qn::backend_override
