#pragma once

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "core/model/QNFileRecord.h"

// What a scan's walk found at the places of the records it reached: a folder
// or something else. The records are those of the scan's own map, known by
// address, so this is valid as long as that map is unchanged. The clean-up
// that follows a scan takes these instead of asking the file system about
// every record once more. Sixteen bytes a record; not thread-safe.
class ScanSightings {
  public:
    void add(const QNFileRecord& record, bool folder) { seen_.emplace_back(&record, folder); }
    void seal() { std::sort(seen_.begin(), seen_.end()); }

    // Whether the walk found a folder at the record's place; none when the
    // walk did not reach the record (call seal() first).
    std::optional<bool> folderAt(const QNFileRecord& record) const {
        const auto it =
            std::lower_bound(seen_.begin(), seen_.end(), std::make_pair(&record, false));
        if (it == seen_.end() || it->first != &record)
            return std::nullopt;
        return it->second;
    }

  private:
    std::vector<std::pair<const QNFileRecord*, bool>> seen_;
};
