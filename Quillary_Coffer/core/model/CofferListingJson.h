#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/CofferListing.h"

// Reads the listing bodies of the service straight into the compact form, in
// one pass over the text without building a JSON tree or whole documents.
//
// Each reader takes the usual shape of its body only: anything else (a field
// of an unexpected type, a document that would not read, a number written
// with a fraction, malformed JSON, ...) gives none, and the caller then reads
// the body with the general decoders, which give the same result or the
// error that belongs to it. For every body a reader accepts, the result is
// what the general decoders give for it (CofferDocument::fromJson for each
// document, duplicate keys read as their last occurrence), as CofferListing
// keeps it. Pure functions; thread-safe.
namespace qn::listing_json {

// A listing body: {"data": [documents], "total": n}.
struct ListingBody {
    CofferListing data;
    int64_t total = 0;
};
std::optional<ListingBody> readListingBody(std::string_view body);

// A project body as a listing of its sub-projects reads it: "id" (text,
// required), "total" (an integer or absent) and "children" as documents or as
// ids (absent: neither). "documents" is not read: it never fails the body,
// and the project's documents come from the documents listing.
struct ProjectBody {
    std::optional<int64_t> total;
    std::optional<CofferListing> children;
    std::optional<std::vector<std::string>> childIds;
};
std::optional<ProjectBody> readProjectBody(std::string_view body);

}  // namespace qn::listing_json
