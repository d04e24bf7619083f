#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

// The fixed texts of an enumeration stored as text: one entry per case.
// Conversion from text is exact and case-sensitive.
template <class E, std::size_t N>
struct EnumTexts {
    std::array<std::pair<E, std::string_view>, N> entries;

    constexpr std::string_view text(E value) const {
        for (const auto& [e, t] : entries) {
            if (e == value)
                return t;
        }
        return {};
    }
    constexpr std::optional<E> value(std::string_view text) const {
        for (const auto& [e, t] : entries) {
            if (t == text)
                return e;
        }
        return std::nullopt;
    }
};
