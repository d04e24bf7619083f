/*
 * Remembers the kind of each path asked for, so that the real file system is asked once until a
 * move clears the answers. Paths of the records given to keepBeside take one byte each, found by
 * hash; others go into a map.
 */
#include "planning/QNMemoisedFileSystem.h"

#include <algorithm>
#include <functional>
#include <string_view>

namespace {

uint64_t pathHash(std::string_view path) {
    return std::hash<std::string_view>()(path);
}

}  // namespace

void QNMemoisedFileSystem::keepBeside(const std::vector<QNFileRecord>& records) {
    // Only the address is kept: the records must outlive this use and keep their order and paths.
    records_ = &records;
    byPath_.clear();
    byPath_.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i)
        byPath_.emplace_back(pathHash(records[i].path), static_cast<uint32_t>(i));
    std::sort(byPath_.begin(), byPath_.end());
    recordKinds_.assign(records.size(), 0);
}

uint8_t* QNMemoisedFileSystem::recordSlot(const std::string& path) {
    if (records_ == nullptr)
        return nullptr;
    const auto hash = pathHash(path);
    // Index 0 starts the search at the first entry with this hash; the path comparison then tells
    // colliding paths apart.
    for (auto it = std::lower_bound(byPath_.begin(), byPath_.end(), std::make_pair(hash, 0u));
         it != byPath_.end() && it->first == hash; ++it) {
        if ((*records_)[it->second].path == path)
            return &recordKinds_[it->second];
    }
    return nullptr;
}

QNItemKind QNMemoisedFileSystem::kind(const std::string& path) {
    if (uint8_t* slot = recordSlot(path)) {
        // Zero means not asked yet, so kinds are stored one higher.
        if (*slot == 0)
            *slot = static_cast<uint8_t>(static_cast<int>(real_->kind(path)) + 1);
        return static_cast<QNItemKind>(*slot - 1);
    }
    const auto it = kinds_.find(path);
    if (it != kinds_.end())
        return it->second;
    const auto answer = real_->kind(path);
    kinds_.emplace(path, answer);
    return answer;
}

std::optional<std::string> QNMemoisedFileSystem::moveItem(const std::string& root,
                                                          const std::string& from,
                                                          const std::string& to) {
    // Forgotten even if the move then fails.
    kinds_.clear();
    std::fill(recordKinds_.begin(), recordKinds_.end(), 0);
    return real_->moveItem(root, from, to);
}
