#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qn::devserver {

// Content files of the data folder: "blobs/<2 hex>/<32 hex>" for stored
// contents and "tmp/" for uploads in progress. Blob names are generated here,
// never taken from a request; `pathOf` refuses any other form. Thread-safe
// (every name is fresh, and the file system serialises the rest).
class BlobStore {
  public:
    // Creates the folders (mode 0700).
    explicit BlobStore(const std::filesystem::path& dataDir);

    // A new, empty file in "tmp/" opened for writing; the caller closes it.
    struct TempFile {
        std::filesystem::path path;
        int fd = -1;
    };
    TempFile createTemp() const;

    // Moves a finished temporary file into place; returns its blob name.
    std::string commit(const std::filesystem::path& tempPath) const;
    // Writes `bytes` as a new blob; returns its name.
    std::string storeBytes(std::string_view bytes) const;

    std::filesystem::path pathOf(const std::string& name) const;
    void remove(const std::string& name) const;
    void remove(const std::vector<std::string>& names) const;
    // Empties "tmp/" and deletes every blob file whose name is not in
    // `referenced`: what an interrupted run left. Only while nothing else
    // uses the folder (at the server's start).
    void removeLeftovers(const std::vector<std::string>& referenced) const;

  private:
    std::filesystem::path blobs_;
    std::filesystem::path tmp_;
};

}  // namespace qn::devserver
