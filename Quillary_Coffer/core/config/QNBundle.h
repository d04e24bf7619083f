#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/config/PlistValue.h"

// The source of the build-time configuration values ("Info.plist" keys).
// Implementations are read-only and safe to call from any thread.
class BundleProtocol {
  public:
    virtual ~BundleProtocol() = default;
    // The value stored under `key` in the information property list; absent
    // when the key is missing.
    virtual std::optional<qn::PlistValue> objectForInfoDictionaryKey(
        const std::string& key) const = 0;
};

// The application's bundle: a folder holding "Info.plist" (an XML property
// list whose top level is a dictionary) and "Localizable.strings" (the default
// string table: one "key = value" per line; blank lines and lines starting
// with "#" are skipped). Both files are read once, at construction; a missing
// or unreadable file reads as empty. A back end named for the run
// (`backendOverride`, see QNBackendOverride.h) takes the place of
// "BackendURL" and of the values on its origin.
//
// Thread safety: immutable after construction.
class QNBundle final : public BundleProtocol {
  public:
    static constexpr const char* infoFileName = "Info.plist";
    static constexpr const char* stringsFileName = "Localizable.strings";

    // The bundle of the running program: the folder of its executable
    // (/proc/self/exe), where the build installs both files, with the back
    // end of QN_BACKEND_URL when that is a usable address. Created on first
    // use, never destroyed.
    static const std::shared_ptr<QNBundle>& main();

    explicit QNBundle(std::filesystem::path folder,
                      std::optional<std::string> backendOverride = std::nullopt);

    std::optional<qn::PlistValue> objectForInfoDictionaryKey(const std::string& key) const override;

    // The text for `key` in the default string table; the key itself when
    // the table lacks it.
    std::string localizedString(const std::string& key) const;

    // The name for display: "CFBundleDisplayName" when it is text (the empty
    // text included), else "CFBundleName" when it is text, else "App".
    std::string appName() const;

    const std::filesystem::path& folder() const { return folder_; }

  private:
    std::filesystem::path folder_;
    qn::PlistValue::Dictionary info_;
    std::map<std::string, std::string> strings_;
};

// The folder of the running executable; empty when it cannot be determined.
std::filesystem::path qnExecutableFolder();
