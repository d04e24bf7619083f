/*
 * Sends the tests' HTTP requests over one httplib client and turns each result into a Reply. API
 * calls carry the headers built by apiHeaders(), and post() and patch() go through send().
 * Presigned addresses are cut down to a path by relative() and go out without the token or API
 * key, as control calls do. uploadDocument() combines these steps: create, upload to the returned
 * address, then poll with waitForStatus().
 */
#include "TestClient.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "Crypto.h"

namespace qn::devserver::test {

// Headers compare names without regard to case. An absent header gives an empty string, the same
// as one with an empty value.
std::string Reply::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

TestClient::TestClient(const std::string& baseUrl, std::string token)
    : baseUrl_(baseUrl), token_(std::move(token)), http_(baseUrl) {
    http_.set_read_timeout(30);
    http_.set_write_timeout(30);
}

// withToken governs the bearer token alone: a key that has been set is sent even when it is false.
httplib::Headers TestClient::apiHeaders(bool withToken) const {
    httplib::Headers h;
    if (withToken && !token_.empty())
        h.emplace("Authorization", "Bearer " + token_);
    if (!apiKey_.empty())
        h.emplace("X-API-Key", apiKey_);
    return h;
}

Reply TestClient::toReply(const httplib::Result& result) {
    Reply r;
    // Keeps the defaults of Reply: status -1, an empty body and null JSON.
    if (!result)
        return r;
    r.status = result->status;
    r.body = result->body;
    r.headers = result->headers;
    // The false turns parse exceptions off, so file content and empty bodies can pass through
    // here. The discarded value that results must not be indexed, as that throws.
    r.json = nlohmann::json::parse(r.body, nullptr, false);
    return r;
}

Reply TestClient::get(const std::string& path) {
    return toReply(http_.Get(path, apiHeaders(true)));
}

Reply TestClient::head(const std::string& path) {
    return toReply(http_.Head(path, apiHeaders(true)));
}

Reply TestClient::post(const std::string& path, const nlohmann::json& body) {
    return send("POST", path, body.dump());
}

Reply TestClient::patch(const std::string& path, const nlohmann::json& body) {
    return send("PATCH", path, body.dump());
}

Reply TestClient::del(const std::string& path) {
    return toReply(http_.Delete(path, apiHeaders(true)));
}

Reply TestClient::send(const std::string& method, const std::string& path, const std::string& body,
                       const std::string& contentType, bool withToken) {
    const auto headers = apiHeaders(withToken);
    if (method == "POST")
        return toReply(http_.Post(path, headers, body, contentType));
    if (method == "PATCH")
        return toReply(http_.Patch(path, headers, body, contentType));
    if (method == "PUT")
        return toReply(http_.Put(path, headers, body, contentType));
    if (method == "DELETE")
        return toReply(http_.Delete(path, headers, body, contentType));
    // GET drops the body and the content type.
    if (method == "GET")
        return toReply(http_.Get(path, headers));
    throw std::invalid_argument("method " + method);
}

std::string TestClient::relative(const std::string& url) const {
    if (url.rfind(baseUrl_, 0) != 0)
        throw std::invalid_argument("not this server: " + url);
    return url.substr(baseUrl_.size());
}

Reply TestClient::put(const std::string& url, const std::string& bytes) {
    return toReply(http_.Put(relative(url), bytes, "application/octet-stream"));
}

Reply TestClient::fetch(const std::string& url, const httplib::Headers& headers) {
    return toReply(http_.Get(relative(url), headers));
}

Reply TestClient::control(const std::string& method, const std::string& path,
                          const nlohmann::json& body) {
    // A null body must become empty text, because dump() would send the word "null".
    const std::string text = body.is_null() ? "" : body.dump();
    if (method == "GET")
        return toReply(http_.Get(path));
    if (method == "DELETE")
        return toReply(http_.Delete(path));
    if (method == "POST")
        return toReply(http_.Post(path, text, "application/json"));
    if (method == "PATCH")
        return toReply(http_.Patch(path, text, "application/json"));
    throw std::invalid_argument("method " + method);
}

nlohmann::json waitForStatus(TestClient& client, const std::string& id, const std::string& status) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const auto doc = client.get("/api/coffer/documents/" + id).json;
        // The deadline is tested after the request, so there is at least one poll. On timeout the
        // last document is returned without an error, and callers must check its status. value()
        // throws if the answer was not a JSON object.
        if (doc.value("status", "") == status || std::chrono::steady_clock::now() > deadline) {
            return doc;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

nlohmann::json uploadDocument(TestClient& client, const std::string& name,
                              const std::string& content, const nlohmann::json& extra) {
    nlohmann::json body = extra;
    // Set after copying extra, so the name argument wins over a "name" in extra.
    body["name"] = name;
    const auto created = client.post("/api/coffer/documents", body);
    // Throws instead of using EXPECT, which stops the calling test before it reads members that
    // are not there.
    if (created.status != 201)
        throw std::runtime_error("create failed: " + created.body);
    const auto put = client.put(created.json["uploadUrl"], content);
    if (put.status != 200)
        throw std::runtime_error("upload failed: " + put.body);
    return waitForStatus(client, created.json["id"], "UPLOADED");
}

std::string md5Hex(const std::string& bytes) {
    return crypto::md5Hex(bytes);
}

}  // namespace qn::devserver::test
