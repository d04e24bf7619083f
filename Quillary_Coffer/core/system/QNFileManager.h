#pragma once

#include <memory>
#include <string>

// What the agent asks of the file system about single items. Implementations
// must be callable from any thread.
class QNFileManagerProtocol {
  public:
    virtual ~QNFileManagerProtocol() = default;
    // True when an item (file, folder or link, even a dangling one) exists at
    // the path, taken exactly as given.
    virtual bool fileExists(const std::string& path) const = 0;
};

// The local file system.
class QNFileManager final : public QNFileManagerProtocol {
  public:
    // The process's instance.
    static std::shared_ptr<QNFileManager> defaultManager();

    bool fileExists(const std::string& path) const override;
};
