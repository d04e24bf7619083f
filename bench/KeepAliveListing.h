// The baseline of a cloud listing: the listing pages a full sync cycle asks
// for, fetched by a minimal client (libcurl easy handles on 8 threads, each
// keeping its connection alive) that decodes nothing but the root listing's
// folder ids and each page's "total". What a cycle's listing costs beyond
// its requests shows beside it.
//
// The pages are those the agent reads: the root listing and, for every
// top-level folder, its project page (the sub-project list; the benchmark
// trees have no sub-folders) and its documents, each list paged by 100 until
// a short or empty page.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class KeepAliveListing {
  public:
    static constexpr int kConnections = 8;
    static constexpr int64_t kPage = 100;

    // `baseUrl` without a trailing "/".
    KeepAliveListing(std::string baseUrl, std::string accessToken)
        : base_(std::move(baseUrl)), token_(std::move(accessToken)) {}

    struct Result {
        int64_t requests = 0;
        int64_t bytes = 0;
        int64_t folders = 0;
    };

    Result fetchAll() const {
        Result result;
        Handle root(*this);
        std::vector<std::string> folders;
        for (int64_t offset = 0;; offset += kPage) {
            const std::string body = root.get(
                "/api/coffer?cofferType=private&offset=" + std::to_string(offset) + "&limit=100");
            ++result.requests;
            result.bytes += static_cast<int64_t>(body.size());
            const auto page = nlohmann::json::parse(body);
            const auto& data = page.at("data");
            for (const auto& item : data) {
                if (item.value("objectType", "") == "project")
                    folders.push_back(item.at("id").get<std::string>());
            }
            if (static_cast<int64_t>(data.size()) < kPage)
                break;
        }
        std::atomic<size_t> next{0};
        std::atomic<int64_t> requests{0}, bytes{0};
        std::vector<std::thread> lanes;
        for (int lane = 0; lane < kConnections; ++lane) {
            lanes.emplace_back([&] {
                Handle handle(*this);
                for (size_t i = next++; i < folders.size(); i = next++) {
                    const std::string& id = folders[i];
                    bytes += static_cast<int64_t>(
                        handle.get("/api/coffer/projects/" + id + "?offset=0&limit=100").size());
                    ++requests;
                    for (int64_t offset = 0;; offset += kPage) {
                        const std::string body =
                            handle.get("/api/coffer/documents?offset=" + std::to_string(offset) +
                                       "&limit=100&parentId=" + id);
                        ++requests;
                        bytes += static_cast<int64_t>(body.size());
                        if (std::min(kPage, std::max<int64_t>(0, total(body) - offset)) < kPage)
                            break;
                    }
                }
            });
        }
        for (auto& lane : lanes)
            lane.join();
        result.requests += requests;
        result.bytes += bytes;
        result.folders = static_cast<int64_t>(folders.size());
        return result;
    }

  private:
    // One connection, kept alive between requests.
    class Handle {
      public:
        explicit Handle(const KeepAliveListing& owner) : owner_(owner), curl_(curl_easy_init()) {
            headers_ =
                curl_slist_append(headers_, ("Authorization: Bearer " + owner.token_).c_str());
            curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
            curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Handle::append);
            curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body_);
            curl_easy_setopt(curl_, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
            curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
        }
        ~Handle() {
            curl_easy_cleanup(curl_);
            curl_slist_free_all(headers_);
        }
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;

        std::string get(const std::string& path) {
            body_.clear();
            curl_easy_setopt(curl_, CURLOPT_URL, (owner_.base_ + path).c_str());
            long status = 0;
            if (curl_easy_perform(curl_) != CURLE_OK ||
                curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
                status != 200)
                throw std::runtime_error("GET " + path + " failed");
            return body_;
        }

      private:
        static size_t append(char* data, size_t size, size_t count, void* body) {
            static_cast<std::string*>(body)->append(data, size * count);
            return size * count;
        }
        const KeepAliveListing& owner_;
        CURL* curl_;
        curl_slist* headers_ = nullptr;
        std::string body_;
    };

    // The "total" of a listing body, found without decoding the body.
    static int64_t total(const std::string& body) {
        const auto at = body.rfind("\"total\":");
        return at == std::string::npos ? 0 : std::stoll(body.substr(at + 8));
    }

    std::string base_;
    std::string token_;
};

}  // namespace bench
