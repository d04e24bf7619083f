/*
 * Keeps the faults to be injected into requests, and the tallies of requests seen. A fault arrives
 * as JSON, is validated by fromJson, and is stored in the registry, which gives it an id. For a
 * request, take() returns a copy of the first stored fault whose method and path pattern fit, and
 * uses up one of its allowed hits. The registry and the counters each guard their state with their
 * own mutex, so callers need no lock.
 */
#include "Faults.h"

#include <algorithm>

#include "ApiError.h"

namespace qn::devserver {

namespace {

// Treats a missing key and an explicit null alike, as not set. The type test is passed as a member
// function of the JSON class and runs before the conversion, so a wrong type is reported against
// its field by name.
template <typename T>
std::optional<T> optionalField(const nlohmann::json& json, const char* key,
                               bool (nlohmann::json::*isType)() const noexcept,
                               const char* typeName) {
    if (!json.contains(key) || json[key].is_null())
        return std::nullopt;
    if (!(json[key].*isType)())
        throw fieldError(key, std::string("must be ") + typeName);
    return json[key].get<T>();
}

}  // namespace

Fault Fault::fromJson(const nlohmann::json& json) {
    using J = nlohmann::json;
    Fault f;
    f.path = optionalField<std::string>(json, "path", &J::is_string, "a text").value_or("*");
    f.method = optionalField<std::string>(json, "method", &J::is_string, "a text");
    f.remaining = optionalField<int64_t>(json, "count", &J::is_number_integer, "an integer");
    f.status = optionalField<int>(json, "status", &J::is_number_integer, "an integer");
    f.error = optionalField<std::string>(json, "error", &J::is_string, "a text");
    f.latencyMs =
        optionalField<int64_t>(json, "latencyMs", &J::is_number_integer, "an integer").value_or(0);
    f.holdMs =
        optionalField<int64_t>(json, "holdMs", &J::is_number_integer, "an integer").value_or(0);
    f.dropAfterBytes =
        optionalField<int64_t>(json, "dropAfterBytes", &J::is_number_integer, "an integer");
    f.bytesPerSecond =
        optionalField<int64_t>(json, "bytesPerSecond", &J::is_number_integer, "an integer");
    f.corruptBody =
        optionalField<bool>(json, "corruptBody", &J::is_boolean, "a boolean").value_or(false);
    f.signIn = optionalField<std::string>(json, "signIn", &J::is_string, "a text");
    if (f.signIn && *f.signIn != "notJson" && *f.signIn != "noRefreshToken" &&
        *f.signIn != "unknownKey")
        throw fieldError("signIn", "must be \"notJson\", \"noRefreshToken\" or \"unknownKey\"");
    // A number is kept as its JSON text, so 5 and "5" both end up as "5"; null or a missing key
    // leaves it unset.
    if (json.contains("retryAfter") && json["retryAfter"].is_number()) {
        f.retryAfter = json["retryAfter"].dump();
    } else {
        f.retryAfter =
            optionalField<std::string>(json, "retryAfter", &J::is_string, "a text or a number");
    }
    if (f.status && (*f.status < 100 || *f.status > 599)) {
        throw fieldError("status", "must be an HTTP status");
    }
    if (f.remaining && *f.remaining < 1)
        throw fieldError("count", "must be at least 1");
    if (f.latencyMs < 0)
        throw fieldError("latencyMs", "must not be negative");
    if (f.holdMs < 0)
        throw fieldError("holdMs", "must not be negative");
    if (f.dropAfterBytes && *f.dropAfterBytes < 0) {
        throw fieldError("dropAfterBytes", "must not be negative");
    }
    if (f.bytesPerSecond && *f.bytesPerSecond < 1)
        throw fieldError("bytesPerSecond", "must be at least 1");
    // At least one field must have an effect. Path, method, count, error and retryAfter only
    // select or refine, so a fault with nothing else is refused, as is one whose only setting is a
    // latency of 0.
    if (!f.status && !f.dropAfterBytes && !f.corruptBody && f.latencyMs == 0 && f.holdMs == 0 &&
        !f.signIn && !f.bytesPerSecond) {
        throw ApiError(400,
                       "A fault needs status, latencyMs, holdMs, dropAfterBytes, bytesPerSecond, "
                       "corruptBody or signIn");
    }
    return f;
}

// Unset options are written as null, not left out, so each listed fault has the same keys. "count"
// is the number of hits still left, not the number first asked for.
nlohmann::json Fault::toJson() const {
    nlohmann::json j{{"id", id},
                     {"path", path},
                     {"latencyMs", latencyMs},
                     {"holdMs", holdMs},
                     {"corruptBody", corruptBody}};
    j["method"] = method ? nlohmann::json(*method) : nlohmann::json();
    j["count"] = remaining ? nlohmann::json(*remaining) : nlohmann::json();
    j["status"] = status ? nlohmann::json(*status) : nlohmann::json();
    j["error"] = error ? nlohmann::json(*error) : nlohmann::json();
    j["retryAfter"] = retryAfter ? nlohmann::json(*retryAfter) : nlohmann::json();
    j["dropAfterBytes"] = dropAfterBytes ? nlohmann::json(*dropAfterBytes) : nlohmann::json();
    j["bytesPerSecond"] = bytesPerSecond ? nlohmann::json(*bytesPerSecond) : nlohmann::json();
    j["signIn"] = signIn ? nlohmann::json(*signIn) : nlohmann::json();
    return j;
}

// "*" stands for any run of characters, including none and including "/"; the whole path must
// match. On a mismatch the last "*" takes one character more and matching resumes after it. With
// "/a*c" and "/abcac", the star first takes "b", but the pattern then ends at the first "c" with
// text left over, so it grows to "bca" and the final "c" fits.
bool globMatches(const std::string& pattern, const std::string& path) {
    // Iterative match with backtracking to the last "*".
    size_t p = 0, s = 0, star = std::string::npos, mark = 0;
    while (s < path.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = s;
        } else if (p < pattern.size() && pattern[p] == path[s]) {
            ++p;
            ++s;
        } else if (star != std::string::npos) {
            p = star + 1;
            s = ++mark;
        } else {
            return false;
        }
    }
    // The path is used up; only stars, which can match nothing, may remain in the pattern.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::string FaultRegistry::add(Fault fault) {
    std::lock_guard lock(mutex_);
    // Replaces whatever id the fault carried. The counter is not reset by clear(), so a removed
    // fault's id is not given out again by this registry.
    fault.id = std::to_string(nextId_++);
    faults_.push_back(fault);
    return fault.id;
}

// Faults are tried in the order they were added, so an earlier broad pattern such as "*" hides
// later ones until its count runs out. A fault without a count stays until removed.
std::optional<Fault> FaultRegistry::take(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->method && *it->method != method)
            continue;
        if (!globMatches(it->path, path))
            continue;
        // Copied before the count drops, so the result outlives the erase and still shows the
        // count including this hit. Returning straight after means the erased iterator is not used
        // again.
        Fault hit = *it;
        if (it->remaining && --*it->remaining == 0)
            faults_.erase(it);
        return hit;
    }
    return std::nullopt;
}

nlohmann::json FaultRegistry::list() {
    std::lock_guard lock(mutex_);
    auto out = nlohmann::json::array();
    for (const auto& f : faults_)
        out.push_back(f.toJson());
    return out;
}

bool FaultRegistry::remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    const auto before = faults_.size();
    std::erase_if(faults_, [&](const Fault& f) { return f.id == id; });
    // The change in size tells the caller whether the id existed.
    return faults_.size() != before;
}

void FaultRegistry::clear() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

void RequestCounters::count(const std::string& key) {
    std::lock_guard lock(mutex_);
    ++counts_[key];
}

nlohmann::json RequestCounters::snapshot() {
    std::lock_guard lock(mutex_);
    return counts_;
}

void RequestCounters::countApiKey(const std::string& origin) {
    std::lock_guard lock(mutex_);
    ++apiKeys_[origin];
}

nlohmann::json RequestCounters::apiKeySnapshot() {
    std::lock_guard lock(mutex_);
    return nlohmann::json(apiKeys_);
}

// Both tallies are cleared under one lock, so no request can be counted between the two steps.
void RequestCounters::reset() {
    std::lock_guard lock(mutex_);
    counts_.clear();
    apiKeys_.clear();
}

}  // namespace qn::devserver
