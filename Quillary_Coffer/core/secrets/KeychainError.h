#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/QNError.h"

// A failure of the secret store. Its description is the text callers log and
// show. Two errors are equal when they are the same case and, for
// unexpectedStatusCode, have the same status; underlying errors are not compared.
class KeychainError : public QNError {
  public:
    enum class Kind {
        unexpectedStatusCode,
        encodingFailed,
        decodingFailed,
        itemNotFound,
        duplicateItem,
        permissionDenied,
        invalidQuery,
    };

    // `message`: the store's own text for the status; absent when it has none.
    static KeychainError unexpectedStatusCode(int32_t status,
                                              std::optional<std::string> message = std::nullopt);
    // `reason`: the description of the underlying error, when there is one.
    static KeychainError encodingFailed(std::optional<std::string> reason = std::nullopt);
    static KeychainError decodingFailed(std::optional<std::string> reason = std::nullopt);
    static KeychainError itemNotFound();
    static KeychainError duplicateItem();
    static KeychainError permissionDenied();
    static KeychainError invalidQuery();

    Kind kind() const noexcept { return kind_; }
    // The status of unexpectedStatusCode; 0 for the other cases.
    int32_t status() const noexcept { return status_; }

    bool operator==(const KeychainError& other) const noexcept {
        return kind_ == other.kind_ &&
               (kind_ != Kind::unexpectedStatusCode || status_ == other.status_);
    }

  private:
    KeychainError(Kind kind, int32_t status, std::string description);

    Kind kind_;
    int32_t status_;
};
