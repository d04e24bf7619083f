/*
 * Gives a test a real directory tree that lasts as long as the object. The constructor creates a
 * uniquely named folder, the helpers fill it by relative path and create missing parents, and the
 * destructor removes it.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

// A folder of the test's own under TMPDIR, removed with everything in it when
// the test ends. Tests build their trees only inside it.
class Scratch {
  public:
    Scratch() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "qn-finder-XXXXXX").string();
        // Replaces the X's in the pattern itself, so the string holds the real name afterwards.
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        // Resolved, so that paths built from it still match if the temporary folder is reached
        // through a link.
        root_ = std::filesystem::canonical(pattern);
    }
    ~Scratch() {
        // With an error code a failed removal does not throw out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    // A copy would remove the same tree twice.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::string path(const std::string& relative) const { return (root_ / relative).string(); }

    void folder(const std::string& relative) const {
        std::filesystem::create_directories(root_ / relative);
    }
    void file(const std::string& relative, const std::string& content = "x") const {
        std::filesystem::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative) << content;
    }
    // The target is stored as given and need not exist.
    void link(const std::string& relative, const std::string& target) const {
        std::filesystem::create_directories((root_ / relative).parent_path());
        std::filesystem::create_symlink(target, root_ / relative);
    }

  private:
    std::filesystem::path root_;
};
