#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>

// The private folder where downloads are written before they are handed on.
//
// Each process uses one folder "QNCofferSync-dl-<pid>-XXXXXX" under the
// temporary folder, made with mkdtemp (mode 0700), so that no other user can
// place or read files in it and no file name inside depends on the server.
// Folders of earlier processes that ended without cleaning up (a crash) are
// recognised by that name and removed by removeLeftovers().
//
// Thread safety: every member may be called from any thread.
class QNTemporaryDownloads {
  public:
    // `root` gives the temporary folder; it is asked afresh at every call, and
    // the private folder is made again when the root changes or it vanished.
    explicit QNTemporaryDownloads(std::function<std::filesystem::path()> root);

    // The process-wide instance, under qn::folders::temp(); never destroyed.
    static QNTemporaryDownloads& shared();

    // The private folder, created when missing. Throws QNError (errno) when
    // it cannot be made.
    std::filesystem::path folder();

    // Creates a new empty file with a generated name ("<prefix>XXXXXX") in the
    // private folder (mode 0600) and returns its path, with the open
    // descriptor for createFile (the caller closes it). Throws QNError (errno).
    struct NewFile {
        std::filesystem::path path;
        int fd;
    };
    NewFile createFile(std::string_view prefix);
    std::filesystem::path reserveFile(std::string_view prefix);

    // Removes the folders of this pattern that belong to processes that no
    // longer run (and those of an earlier process that had this process's
    // id), owned by this user. Returns how many were removed; never throws.
    int removeLeftovers();

    static constexpr std::string_view kFolderPrefix = "QNCofferSync-dl-";

  private:
    std::function<std::filesystem::path()> root_;
    std::mutex mutex_;
    std::filesystem::path folderRoot_;
    std::filesystem::path folder_;
};
