#pragma once

#include <string>

// The sign-in's error, each case with the text the interface shows.
class QNAuthError {
  public:
    enum class Kind {
        webViewFailed,
        networkError,
        invalidURL,
        tokenRetrievalFailed,
        invalidResponse,
        tokenStorageFailed,
        userSwitchFailed
    };

    static QNAuthError webViewFailed(std::string text) {
        return {Kind::webViewFailed, std::move(text)};
    }
    // `description` is the underlying error's own description.
    static QNAuthError networkError(std::string description) {
        return {Kind::networkError, std::move(description)};
    }
    static QNAuthError invalidURL() { return {Kind::invalidURL, ""}; }
    static QNAuthError tokenRetrievalFailed() { return {Kind::tokenRetrievalFailed, ""}; }
    static QNAuthError invalidResponse() { return {Kind::invalidResponse, ""}; }
    // `description` is the secret store's own description of its failure.
    static QNAuthError tokenStorageFailed(std::string description) {
        return {Kind::tokenStorageFailed, std::move(description)};
    }
    // The previous user's files could not all be set aside; `detail` says why.
    static QNAuthError userSwitchFailed(std::string detail) {
        return {Kind::userSwitchFailed, std::move(detail)};
    }

    Kind kind() const { return kind_; }
    std::string localizedDescription() const;
    bool operator==(const QNAuthError&) const = default;

  private:
    QNAuthError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}
    Kind kind_;
    std::string payload_;
};
