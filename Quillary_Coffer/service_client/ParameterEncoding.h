#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "service_client/HTTPMethod.h"

// Request parameters: a JSON object of text keys to JSON values (may be empty).
using QNParameters = nlohmann::json;

// How parameters travel with a request.
enum class ParameterEncoding {
    // GET, HEAD and DELETE: the query string. Other methods: a form body.
    url,
    // One JSON object in the body.
    json,
};

namespace parameter_encoding {

// Percent-encoded "key=value" pairs joined by "&", keys in ascending order.
// A list gives repeated "key[]" pairs, an object "key[member]" pairs, a truth
// value 1 or 0. Every character but letters, digits, "-._~", "/" and "?" is
// percent-encoded (brackets included).
std::string urlEncodedPairs(const QNParameters& parameters);

// Whether URL encoding puts the parameters into the address for `method`.
bool encodesIntoQuery(HTTPMethod method);

// `url` with the pairs appended to its query ("?" or "&"); unchanged when
// there are no pairs.
std::string appendingQuery(const std::string& url, const std::string& pairs);

}  // namespace parameter_encoding
