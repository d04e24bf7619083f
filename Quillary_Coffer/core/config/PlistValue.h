#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/Clock.h"

namespace qn {

// One value of a property list: a boolean, a signed integer, a real, a text
// (UTF-8), a point in time, raw bytes, an array or a dictionary with text keys.
// A plain value: copies are deep and independent; safe to share between
// threads as long as no thread changes it.
class PlistValue {
  public:
    using Array = std::vector<PlistValue>;
    using Dictionary = std::map<std::string, PlistValue>;
    struct Data {
        std::vector<std::uint8_t> bytes;
        bool operator==(const Data&) const = default;
    };

    PlistValue() : value_(false) {}
    PlistValue(bool v) : value_(v) {}
    // Every integer type is held as a signed 64-bit integer.
    template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) PlistValue(I v)
        : value_(static_cast<int64_t>(v)) {}
    PlistValue(double v) : value_(v) {}
    PlistValue(std::string v) : value_(std::move(v)) {}
    PlistValue(const char* v) : value_(std::string(v)) {}
    PlistValue(std::string_view v) : value_(std::string(v)) {}
    PlistValue(TimePoint v) : value_(v) {}
    PlistValue(Data v) : value_(std::move(v)) {}
    PlistValue(Array v) : value_(std::move(v)) {}
    PlistValue(Dictionary v) : value_(std::move(v)) {}

    bool isBool() const { return std::holds_alternative<bool>(value_); }
    bool isInteger() const { return std::holds_alternative<int64_t>(value_); }
    bool isReal() const { return std::holds_alternative<double>(value_); }
    bool isString() const { return std::holds_alternative<std::string>(value_); }
    bool isDate() const { return std::holds_alternative<TimePoint>(value_); }
    bool isData() const { return std::holds_alternative<Data>(value_); }
    bool isArray() const { return std::holds_alternative<Array>(value_); }
    bool isDictionary() const { return std::holds_alternative<Dictionary>(value_); }

    // The value when it is of that kind; absent otherwise (no conversion).
    std::optional<bool> asBool() const { return get<bool>(); }
    std::optional<int64_t> asInteger() const { return get<int64_t>(); }
    std::optional<double> asReal() const { return get<double>(); }
    std::optional<std::string> asString() const { return get<std::string>(); }
    std::optional<TimePoint> asDate() const { return get<TimePoint>(); }
    std::optional<Data> asData() const { return get<Data>(); }
    std::optional<Array> asArray() const { return get<Array>(); }
    std::optional<Dictionary> asDictionary() const { return get<Dictionary>(); }

    bool operator==(const PlistValue& other) const { return value_ == other.value_; }

    // Calls `f` with the held value (bool, int64_t, double, std::string,
    // TimePoint, Data, Array or Dictionary).
    template <class F>
    decltype(auto) visit(F&& f) const {
        return std::visit(std::forward<F>(f), value_);
    }

  private:
    template <class T>
    std::optional<T> get() const {
        if (const T* v = std::get_if<T>(&value_))
            return *v;
        return std::nullopt;
    }

    std::variant<bool, int64_t, double, std::string, TimePoint, Data, Array, Dictionary> value_;
};

namespace plist {

// Parses an XML or binary property list. Absent when the bytes are not a
// property list.
std::optional<PlistValue> parse(std::string_view bytes);

// An XML property list (version 1.0) of `value`. Absent when the value holds
// something an XML property list cannot carry: text that is not UTF-8 or has
// control characters other than tab, line feed and carriage return, a real
// that is not finite, or a point in time the format cannot represent.
std::optional<std::string> toXml(const PlistValue& value);

}  // namespace plist
}  // namespace qn
