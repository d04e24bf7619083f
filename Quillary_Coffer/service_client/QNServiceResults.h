#pragma once

#include <cstdint>
#include <vector>

#include "core/model/CofferDocument.h"
#include "core/model/ServiceResponses.h"

// One page of a listing: its items in order and the total the back end
// reports across all pages.
struct QNListingPage {
    std::vector<CofferDocument> documents;
    int64_t total = 0;
};

// One page of a listing held compactly: its items in order and the total.
using QNListingItems = QNCofferListItems;

// The storage in use and the quota, in bytes.
struct QNStorageFigures {
    int64_t used = 0;
    int64_t limit = 0;
};
