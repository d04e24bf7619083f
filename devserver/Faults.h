#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace qn::devserver {

// One injected fault: which requests it hits and what it does to them.
struct Fault {
    std::string id;
    std::string path = "*";                 // glob over the request path; "*" matches any run
    std::optional<std::string> method;      // none: every method
    std::optional<int64_t> remaining;       // requests it still hits; none: all
    std::optional<int> status;              // answer with this status instead
    std::optional<std::string> error;       // the answer's "error" text
    std::optional<std::string> retryAfter;  // the answer's "Retry-After" header
    int64_t latencyMs = 0;                  // wait before handling
    int64_t holdMs = 0;                     // wait after handling, before the answer goes out
    std::optional<int64_t> dropAfterBytes;  // drop the connection after that many body bytes
    std::optional<int64_t> bytesPerSecond;  // send the answer's body this slowly
    bool corruptBody = false;               // flip one byte of the answer's body
    // The web sign-in's callback answers otherwise: "notJson" (an HTML page),
    // "noRefreshToken" (the JSON without "refresh_token") or "unknownKey" (an
    // access token whose key is not in the key set).
    std::optional<std::string> signIn;

    // Reads the control interface's JSON; raises ApiError 400 for bad fields.
    static Fault fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
};

// True when `path` matches the glob `pattern` ("*" matches any characters,
// "/" included; everything else matches itself).
bool globMatches(const std::string& pattern, const std::string& path);

// The faults in force, in the order they were added. Thread-safe.
class FaultRegistry {
  public:
    std::string add(Fault fault);
    // The first fault that hits this request, with one use consumed.
    std::optional<Fault> take(const std::string& method, const std::string& path);
    nlohmann::json list();
    bool remove(const std::string& id);
    void clear();

  private:
    std::mutex mutex_;
    std::vector<Fault> faults_;
    int64_t nextId_ = 1;
};

// How many requests arrived per route ("POST /api/auth/refresh-token"), and
// per origin ("http://127.0.0.1:PORT") how many carried "X-API-Key", for
// tests to read. Thread-safe.
class RequestCounters {
  public:
    void count(const std::string& key);
    void countApiKey(const std::string& origin);
    nlohmann::json snapshot();
    // {"http://127.0.0.1:PORT": n, ...}: only origins that received a key.
    nlohmann::json apiKeySnapshot();
    void reset();

  private:
    std::mutex mutex_;
    std::map<std::string, int64_t> counts_;
    std::map<std::string, int64_t> apiKeys_;
};

}  // namespace qn::devserver
