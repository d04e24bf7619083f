// Reading one listing page of 10,000 documents, as the remote tree fetch
// receives it: the top-level listing body and a project body whose children
// come as objects; each through the general decoders (a JSON tree, then
// whole documents) and straight into the compact form a full sync keeps.
#include <benchmark/benchmark.h>

#include <string>

#include "core/model/CofferListingJson.h"
#include "core/model/JsonDecoding.h"
#include "core/model/ServiceResponses.h"
#include "service_client/ProjectContainer.h"

namespace {

// Only the id, name, object key and file size vary with i, so all documents are of nearly the same
// length. The braces around key and value pairs become a JSON object, while the tags, being plain
// strings, become an array.
nlohmann::json documentJson(int i) {
    return {
        {"id", "doc-" + std::to_string(i) + "-7f3c2a9e-41b6-4d1b-9e55-0c2f0b8d1a6e"},
        {"userId", "user-42"},
        {"tenantId", "tenant-7"},
        {"createdAt", "2025-03-01T14:05:09.123Z"},
        {"updatedAt", "2025-03-02T08:00:00.456Z"},
        {"name", "Quarterly report " + std::to_string(i) + ".pdf"},
        {"tags", {"finance", "q1"}},
        {"objectKey", "objects/tenant-7/" + std::to_string(i)},
        {"status", "ACTIVE"},
        {"sharedWith", nlohmann::json::array()},
        {"cofferType", "private"},
        {"fileSize", 1048576 + i},
        {"objectType", "document"},
        {"md5", "9e107d9d372bb6826bd81d3542a419d6"},
        {"parentId", "project-1"},
        {"contentHash", "9e107d9d372bb6826bd81d3542a419d6"},
    };
}

// "total" equals the number of entries in "data", so the body describes a listing that is complete
// in one page.
std::string listingBody(int count) {
    nlohmann::json page = {{"data", nlohmann::json::array()}, {"total", count}};
    for (int i = 0; i < count; ++i)
        page["data"].push_back(documentJson(i));
    return page.dump();
}

// Holds the same documents as listingBody, but under "children" and without a total.
std::string projectBody(int count) {
    nlohmann::json project = {{"id", "project-1"}, {"children", nlohmann::json::array()}};
    for (int i = 0; i < count; ++i)
        project["children"].push_back(documentJson(i));
    return project.dump();
}

void BM_ListingPage(benchmark::State& state) {
    // The body is built once, outside the loop, so only the decoding is timed.
    const std::string body = listingBody(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto page = qn::json::decode<QNCofferListResponse>(body);
        // Keeps the compiler from dropping a result nobody reads. The page is destroyed within the
        // iteration, so freeing it is part of the time.
        benchmark::DoNotOptimize(page);
    }
    // Gives documents per second: iterations times 10,000.
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
// Arg sets state.range(0), the number of documents in the body.
BENCHMARK(BM_ListingPage)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_ListingPageCompact(benchmark::State& state) {
    const std::string body = listingBody(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Reads the same body as BM_ListingPage, so the two times can be compared directly.
        auto page = QNCofferListItems::fromBody(body);
        benchmark::DoNotOptimize(page);
    }
    // Checked once, after the timed loop: if readListingBody does not accept this body, the run is
    // reported as an error instead of as a time for the direct path.
    if (!qn::listing_json::readListingBody(body))
        state.SkipWithError("the body was not read straight");
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_ListingPageCompact)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_ProjectBodyWithChildObjects(benchmark::State& state) {
    const std::string body = projectBody(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto container = qn::json::decode<ProjectContainer>(body);
        benchmark::DoNotOptimize(container);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ProjectBodyWithChildObjects)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_ProjectBodyWithChildObjectsCompact(benchmark::State& state) {
    const std::string body = projectBody(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Takes the same project body as the benchmark above, so the difference is that between
        // whole documents and the compact children.
        auto children = ProjectChildren::fromBody(body);
        benchmark::DoNotOptimize(children);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ProjectBodyWithChildObjectsCompact)->Arg(10'000)->Unit(benchmark::kMillisecond);

// The JSON parse alone, without reading documents: the floor for the above.
void BM_JsonParseOnly(benchmark::State& state) {
    // The same body as in BM_ListingPage: what that benchmark takes beyond this one is the cost of
    // turning the JSON tree into documents.
    const std::string body = listingBody(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto parsed = nlohmann::json::parse(body);
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(BM_JsonParseOnly)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace
