/*
 * Saves and reads the secrets of one service, as JSON or as plain text, through a supplied
 * backend. Encoding and checking happen before a write and decoding after a read, so the lock is
 * held only around the backend call. Reads share the lock, while writes and removals take it
 * alone. Backend errors pass through to the caller, except in exists.
 */
#include "core/secrets/QNKeychainManager.h"

#include <glib.h>

#include <mutex>

#include "core/model/JsonDecoding.h"

namespace {

// An empty text is valid. With the length given, a zero byte inside the text makes it invalid.
bool isUtf8(const std::string& text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// JSON text as a default JSON encoder writes it: UTF-8 kept as is, and every
// "/" escaped. A "/" can occur only inside a string literal of JSON text, so
// escaping every one of them is exact.
std::string encodeJSON(const nlohmann::json& value) {
    // Throws when a string in the value is not valid UTF-8; save turns that into encodingFailed.
    const std::string plain = value.dump();
    std::string out;
    out.reserve(plain.size());
    for (char c : plain) {
        // The text "a/b" is written as "a\/b", which a JSON parser reads back as "a/b".
        if (c == '/')
            out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

QNKeychainManager::QNKeychainManager(std::string service, std::shared_ptr<QNSecretBackend> backend)
    : service_(std::move(service)), backend_(std::move(backend)) {}

void QNKeychainManager::save(const nlohmann::json& value, const std::string& key) {
    std::string bytes;
    try {
        bytes = encodeJSON(value);
    } catch (const nlohmann::json::exception& e) {
        throw KeychainError::encodingFailed(e.what());
    }
    write(bytes, key);
}

nlohmann::json QNKeychainManager::retrieveJSON(const std::string& key) {
    const std::string bytes = read(key);
    try {
        // The shared parser's error never quotes the input, which holds secrets.
        return qn::json::parse(bytes);
    } catch (const JsonDecodingError& e) {
        throw KeychainError::decodingFailed(e.description());
    }
}

void QNKeychainManager::saveString(const std::string& text, const std::string& key) {
    // Checked before the write, so a refused text leaves the stored item as it was.
    if (!isUtf8(text))
        throw KeychainError::encodingFailed();
    write(text, key);
}

std::string QNKeychainManager::retrieveString(const std::string& key) {
    std::string bytes = read(key);
    if (!isUtf8(bytes))
        throw KeychainError::decodingFailed();
    return bytes;
}

void QNKeychainManager::remove(const std::string& key) {
    std::unique_lock lock(mutex_);
    backend_->remove(service_, key);
}

bool QNKeychainManager::exists(const std::string& key) {
    try {
        std::shared_lock lock(mutex_);
        return backend_->read(service_, key).has_value();
    } catch (const std::exception&) {
        // False therefore means absent or unreadable: a locked store gives the same answer as a
        // missing item.
        return false;
    }
}

void QNKeychainManager::clearAll() {
    std::unique_lock lock(mutex_);
    backend_->removeAll(service_);
}

void QNKeychainManager::write(const std::string& bytes, const std::string& key) {
    std::unique_lock lock(mutex_);
    backend_->write(service_, key, bytes);
}

std::string QNKeychainManager::read(const std::string& key) {
    std::optional<std::string> bytes;
    {
        std::shared_lock lock(mutex_);
        bytes = backend_->read(service_, key);
    }
    if (!bytes)
        throw KeychainError::itemNotFound();
    // Moves the text out of the optional; returning *bytes alone would copy it.
    return std::move(*bytes);
}
