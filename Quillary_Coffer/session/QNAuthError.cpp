/*
 * Maps each error kind to its display text, appending the payload where the kind carries a detail.
 */
#include "session/QNAuthError.h"

std::string QNAuthError::localizedDescription() const {
    switch (kind_) {
        case Kind::webViewFailed:
            return "Web authentication failed: " + payload_;
        case Kind::networkError:
            return "Network error: " + payload_;
        case Kind::invalidURL:
            return "Invalid authentication URL";
        case Kind::tokenRetrievalFailed:
            return "Failed to retrieve authentication token";
        case Kind::invalidResponse:
            return "Invalid server response";
        // Shown without a prefix, as the payload is already a complete description.
        case Kind::tokenStorageFailed:
            return payload_;
        case Kind::userSwitchFailed:
            return "Files of the previous user are still in the sync folder, so sync is paused: " +
                   payload_;
    }
    // Reached only for a value outside the enumerators, since each of them returns above.
    return "";
}
