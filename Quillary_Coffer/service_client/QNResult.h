#pragma once

#include <optional>
#include <utility>
#include <variant>

#include "platform/QNError.h"

// The outcome handed to a completion: a value or the error that stopped it.
// A plain value type; safe to copy between threads.
template <class T>
class QNResult {
  public:
    QNResult(T value) : outcome_(std::in_place_index<0>, std::move(value)) {}
    QNResult(QNError error) : outcome_(std::in_place_index<1>, std::move(error)) {}

    bool isSuccess() const { return outcome_.index() == 0; }
    // The value; throws the error when there is none.
    const T& value() const {
        if (!isSuccess())
            throw std::get<1>(outcome_);
        return std::get<0>(outcome_);
    }
    // Only on failure.
    const QNError& error() const { return std::get<1>(outcome_); }

  private:
    std::variant<T, QNError> outcome_;
};

template <>
class QNResult<void> {
  public:
    QNResult() = default;
    QNResult(QNError error) : error_(std::move(error)) {}

    bool isSuccess() const { return !error_.has_value(); }
    void value() const {
        if (error_)
            throw *error_;
    }
    const QNError& error() const { return *error_; }

  private:
    std::optional<QNError> error_;
};
