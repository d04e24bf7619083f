#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace qn::devserver {

// A refusal the server answers with `status` and the JSON body
// {"error": message} (plus {"errors": {field: [messages]}} when given). Raised
// by the services, turned into a response by the routes; whatever raised it
// has changed nothing.
class ApiError : public std::runtime_error {
  public:
    ApiError(int status, std::string message,
             std::map<std::string, std::vector<std::string>> fieldErrors = {})
        : std::runtime_error(message),
          status_(status),
          message_(std::move(message)),
          fieldErrors_(std::move(fieldErrors)) {}

    int status() const { return status_; }
    const std::string& message() const { return message_; }
    const std::map<std::string, std::vector<std::string>>& fieldErrors() const {
        return fieldErrors_;
    }

  private:
    int status_;
    std::string message_;
    std::map<std::string, std::vector<std::string>> fieldErrors_;
};

// A field of a request body that is missing or malformed: 400 with the field
// named in "errors".
inline ApiError fieldError(const std::string& field, const std::string& message) {
    return ApiError(400, field + ": " + message, {{field, {message}}});
}

}  // namespace qn::devserver
