/*
 * Builds the failures of the secret store through one named factory per case. They share the
 * private constructor, which sets kind, status and description together. Optional texts fall back
 * to fixed wording, so a description is complete without them.
 */
#include "core/secrets/KeychainError.h"

// The number handed to QNError is the store's status for unexpectedStatusCode and the position in
// Kind otherwise, so itemNotFound gives 3. Reordering Kind changes these numbers. A store status
// may also be 3, so use kind() to tell cases apart.
KeychainError::KeychainError(Kind kind, int32_t status, std::string description)
    : QNError("KeychainError",
              kind == Kind::unexpectedStatusCode ? status : static_cast<int64_t>(kind),
              std::move(description)),
      kind_(kind),
      status_(status) {}

KeychainError KeychainError::unexpectedStatusCode(int32_t status,
                                                  std::optional<std::string> message) {
    // Status 7 without a message reads "Secret store error 7: unknown error".
    return KeychainError(
        Kind::unexpectedStatusCode, status,
        "Secret store error " + std::to_string(status) + ": " + message.value_or("unknown error"));
}

KeychainError KeychainError::encodingFailed(std::optional<std::string> reason) {
    return KeychainError(
        Kind::encodingFailed, 0,
        "Failed to encode data for the secret store. Reason: " + reason.value_or("Unknown"));
}

KeychainError KeychainError::decodingFailed(std::optional<std::string> reason) {
    return KeychainError(
        Kind::decodingFailed, 0,
        "Failed to decode data from the secret store. Reason: " + reason.value_or("Unknown"));
}

KeychainError KeychainError::itemNotFound() {
    return KeychainError(Kind::itemNotFound, 0, "Item not found in the secret store.");
}

KeychainError KeychainError::duplicateItem() {
    return KeychainError(Kind::duplicateItem, 0, "Item already exists in the secret store.");
}

KeychainError KeychainError::permissionDenied() {
    return KeychainError(Kind::permissionDenied, 0,
                         "Permission denied accessing the secret store (is the keyring locked?).");
}

KeychainError KeychainError::invalidQuery() {
    return KeychainError(Kind::invalidQuery, 0, "Invalid secret store query.");
}
