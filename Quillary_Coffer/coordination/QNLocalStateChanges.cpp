/*
 * Hashes a file for change detection by handing it to QNHasher.
 */
#include "coordination/QNCycleSteps.h"
#include "local_changes/QNHasher.h"

std::optional<std::string> QNLocalStateChanges::md5(const std::filesystem::path& file) {
    return QNHasher::md5(file);
}
