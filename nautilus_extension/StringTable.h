#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillary_sync {

// The extension's texts by key, read from a "key = value" file: one pair a
// line, blanks around key and value ignored, lines that are empty, start with
// "#" or hold no "=" skipped. A later line overrides an earlier one.
// Immutable once built; safe to read from any thread.
class StringTable {
  public:
    StringTable() = default;

    static StringTable parse(std::string_view text);

    // The first of `candidates` that can be read; an empty table (every text
    // shows its key) when none can. `loadedFrom` tells which one was used.
    static StringTable loadFirst(const std::vector<std::filesystem::path>& candidates);

    // The text of `key`, or the key itself when the table lacks it.
    std::string text(std::string_view key) const;

    const std::optional<std::filesystem::path>& loadedFrom() const { return loadedFrom_; }

  private:
    std::map<std::string, std::string, std::less<>> texts_;
    std::optional<std::filesystem::path> loadedFrom_;
};

}  // namespace quillary_sync
