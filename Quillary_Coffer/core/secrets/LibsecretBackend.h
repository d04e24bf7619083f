#pragma once

#include "core/secrets/QNSecretBackend.h"

// Secret items in the desktop's Secret Service (GNOME Keyring, KWallet and
// alike) through libsecret, in the default collection. Each item carries the
// attributes "service" and "account". Calls block until the service answers.
// When no Secret Service answers, every operation fails with a KeychainError;
// nothing is ever written anywhere else.
//
// Failures map to: a locked collection or denied access -> permissionDenied;
// an object that does not exist -> itemNotFound; an item that exists already
// -> duplicateItem; anything else -> unexpectedStatusCode with the error's
// code and message.
//
// Thread safety: stateless; every call may be made from any thread.
class LibsecretBackend final : public QNSecretBackend {
  public:
    void write(const std::string& service, const std::string& account,
               const std::string& bytes) override;
    std::optional<std::string> read(const std::string& service,
                                    const std::string& account) override;
    void remove(const std::string& service, const std::string& account) override;
    void removeAll(const std::string& service) override;
};
