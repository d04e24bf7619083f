#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <type_traits>

#include "core/secrets/KeychainError.h"
#include "core/secrets/QNSecretBackend.h"

// The secret items of one service name. Two encodings exist side by side, and
// a reader must use the operation that matches the writer:
// - save/retrieve keep JSON text: a text value is stored as a quoted JSON
//   string, with "/" escaped as "\/";
// - saveString/retrieveString keep the text's UTF-8 bytes as they are.
//
// Every failure is thrown as a KeychainError (exists() never throws).
// Thread safety: every operation may be called from any thread and blocks
// until done; writes and deletes of one instance run alone, reads of one
// instance may run together. Nothing orders operations across instances.
class QNKeychainManager {
  public:
    QNKeychainManager(std::string service, std::shared_ptr<QNSecretBackend> backend);

    const std::string& service() const { return service_; }

    // Stores `value` as JSON text under `key`, replacing any earlier value.
    // Text that is not UTF-8 cannot be encoded: encodingFailed.
    void save(const nlohmann::json& value, const std::string& key);

    // The JSON value stored under `key`: itemNotFound when there is none,
    // decodingFailed (with the reader's error) when the bytes are not JSON.
    nlohmann::json retrieveJSON(const std::string& key);

    // The value under `key` read as T; decodingFailed when it is of another
    // kind. For std::optional<U>, a stored JSON null reads as absent.
    template <class T>
    T retrieve(const std::string& key) {
        const nlohmann::json value = retrieveJSON(key);
        try {
            if constexpr (isOptional<T>::value) {
                if (value.is_null())
                    return std::nullopt;
                return value.get<typename T::value_type>();
            } else {
                return value.get<T>();
            }
        } catch (const nlohmann::json::exception& e) {
            throw KeychainError::decodingFailed(e.what());
        }
    }

    // Stores the UTF-8 bytes of `text` unchanged; encodingFailed when the
    // text is not UTF-8.
    void saveString(const std::string& text, const std::string& key);
    // The stored bytes as text; decodingFailed when they are not UTF-8.
    std::string retrieveString(const std::string& key);

    // Removes the item; an absent item is no failure.
    void remove(const std::string& key);
    // True exactly when the item can be read; never throws.
    bool exists(const std::string& key);
    // Removes every item of this service.
    void clearAll();

  private:
    template <class T>
    struct isOptional : std::false_type {};
    template <class U>
    struct isOptional<std::optional<U>> : std::true_type {};

    void write(const std::string& bytes, const std::string& key);
    std::string read(const std::string& key);

    const std::string service_;
    const std::shared_ptr<QNSecretBackend> backend_;
    std::shared_mutex mutex_;
};
