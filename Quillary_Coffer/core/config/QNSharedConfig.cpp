/*
 * Ties two property-list stores to their files: each constructor works out a path and hands it to
 * QNPropertyListStore, and each process-wide accessor builds its store once, on the first call,
 * guarded by C++'s thread-safe static initialisation.
 */
#include "core/config/QNSharedConfig.h"

#include "platform/Folders.h"

namespace {

std::optional<std::filesystem::path> fileIn(const std::optional<std::filesystem::path>& folder,
                                            const char* name) {
    if (!folder)
        return std::nullopt;
    return *folder / name;
}

}  // namespace

const std::shared_ptr<QNSharedConfig>& QNSharedConfig::shared() {
    // Never destroyed: any thread may still log or read settings during exit.
    static const auto* instance = new std::shared_ptr<QNSharedConfig>(
        std::make_shared<QNSharedConfig>(qn::folders::dataHome() / bundleIdentifier));
    return *instance;
}

// The base is initialised before the member, so fileIn() reads containerURL while it is still
// whole; only then is it moved into containerURL_.
QNSharedConfig::QNSharedConfig(std::optional<std::filesystem::path> containerURL)
    : QNPropertyListStore(fileIn(containerURL, fileName)), containerURL_(std::move(containerURL)) {}

const std::shared_ptr<QNUserDefaults>& QNUserDefaults::standard() {
    static const auto* instance =
        new std::shared_ptr<QNUserDefaults>(std::make_shared<QNUserDefaults>(
            qn::folders::configHome() / QNSharedConfig::bundleIdentifier));
    return *instance;
}

QNUserDefaults::QNUserDefaults(const std::filesystem::path& folder)
    : QNPropertyListStore(folder / fileName) {}
