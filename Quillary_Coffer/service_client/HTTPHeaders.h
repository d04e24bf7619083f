#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// An ordered list of HTTP header fields. Names compare without regard to
// ASCII case; set() replaces the value of an existing name in place, add()
// keeps duplicates (as a response may carry them). A plain value type.
class HTTPHeaders {
  public:
    using Field = std::pair<std::string, std::string>;

    HTTPHeaders() = default;
    // From a map of names to values; later names replace earlier equal ones.
    HTTPHeaders(const std::map<std::string, std::string>& fields);

    void set(std::string name, std::string value);
    void add(std::string name, std::string value);
    // The first value of `name`, or nothing.
    std::optional<std::string> value(std::string_view name) const;
    bool contains(std::string_view name) const { return value(name).has_value(); }

    const std::vector<Field>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }
    bool operator==(const HTTPHeaders&) const = default;

  private:
    std::vector<Field> fields_;
};
