#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QNBundle;

// The settings' vocabulary. Each enumeration has raw texts (the stored form),
// a list of all cases in declaration order, and an identifier for lists (the
// raw text). Creation from a raw text accepts exactly the raw texts (letter
// case included) and gives no value otherwise.

enum class QNSyncMode { cloudOnly, bidirectional };
enum class QNConflictPolicy { keepNewest, keepLocal, keepCloud, keepBoth };
enum class QNThemeMode { system, day, night };

namespace qn {

template <class E>
struct RawTexts;

template <>
struct RawTexts<QNSyncMode> {
    static constexpr std::array<std::pair<QNSyncMode, std::string_view>, 2> cases{{
        {QNSyncMode::cloudOnly, "cloud_only"},
        {QNSyncMode::bidirectional, "bidirectional"},
    }};
};

template <>
struct RawTexts<QNConflictPolicy> {
    static constexpr std::array<std::pair<QNConflictPolicy, std::string_view>, 4> cases{{
        {QNConflictPolicy::keepNewest, "keepNewest"},
        {QNConflictPolicy::keepLocal, "keepLocal"},
        {QNConflictPolicy::keepCloud, "keepCloud"},
        {QNConflictPolicy::keepBoth, "keepBoth"},
    }};
};

template <>
struct RawTexts<QNThemeMode> {
    static constexpr std::array<std::pair<QNThemeMode, std::string_view>, 3> cases{{
        {QNThemeMode::system, "system"},
        {QNThemeMode::day, "day"},
        {QNThemeMode::night, "night"},
    }};
};

template <class E>
constexpr std::string_view rawValue(E value) {
    for (const auto& [c, text] : RawTexts<E>::cases) {
        if (c == value)
            return text;
    }
    return {};
}

// The list identifier of a case: its raw text.
template <class E>
constexpr std::string_view id(E value) {
    return rawValue(value);
}

template <class E>
constexpr std::optional<E> fromRawValue(std::string_view text) {
    for (const auto& [c, text2] : RawTexts<E>::cases) {
        if (text2 == text)
            return c;
    }
    return std::nullopt;
}

template <class E>
std::vector<E> allCases() {
    std::vector<E> out;
    for (const auto& entry : RawTexts<E>::cases)
        out.push_back(entry.first);
    return out;
}

}  // namespace qn

// The label key of a policy in the string table ("settings.options.keepNewestCopy", ...).
std::string_view labelKey(QNConflictPolicy policy);
// The policy's label for the settings window, from the main bundle's string
// table; the label key itself where the table lacks it.
std::string displayName(QNConflictPolicy policy);
std::string displayName(QNConflictPolicy policy, const QNBundle& bundle);

// The JSON form of the sync mode and the theme: a single string holding the
// raw text. Reading any other JSON value throws nlohmann::json::type_error or
// other_error. The conflict policy has no JSON form.
void to_json(nlohmann::json& json, QNSyncMode mode);
void from_json(const nlohmann::json& json, QNSyncMode& mode);
void to_json(nlohmann::json& json, QNThemeMode mode);
void from_json(const nlohmann::json& json, QNThemeMode& mode);

// A state with an optional error message: equal when the case is the same
// and, for the error case, the messages are equal too.
template <class Derived, class Case, Case ErrorCase>
class QNStateWithMessage {
  public:
    static Derived error(std::string message) { return Derived(ErrorCase, std::move(message)); }

    Case kind() const { return kind_; }
    bool isError() const { return kind_ == ErrorCase; }
    // The error message; empty for the other cases.
    const std::string& message() const { return message_; }

    bool operator==(const QNStateWithMessage& other) const {
        return kind_ == other.kind_ && (kind_ != ErrorCase || message_ == other.message_);
    }

  protected:
    explicit QNStateWithMessage(Case kind, std::string message)
        : kind_(kind), message_(std::move(message)) {}

  private:
    Case kind_;
    std::string message_;
};

enum class QNSyncStatusCase { error, idle, syncing, paused };

// The sync state published to the interface.
class QNSyncStatus
    : public QNStateWithMessage<QNSyncStatus, QNSyncStatusCase, QNSyncStatusCase::error> {
  public:
    using Case = QNSyncStatusCase;
    // idle (a default exists so that the status can live in containers and publishers).
    QNSyncStatus() : QNSyncStatus(Case::idle) {}
    static QNSyncStatus idle() { return QNSyncStatus(Case::idle); }
    static QNSyncStatus syncing() { return QNSyncStatus(Case::syncing); }
    static QNSyncStatus paused() { return QNSyncStatus(Case::paused); }

  private:
    friend QNStateWithMessage;
    explicit QNSyncStatus(Case kind, std::string message = {})
        : QNStateWithMessage(kind, std::move(message)) {}
};

enum class PluginStatusCase { error, active, notEnabled, notFound };

// The file-manager extension's state as the agent last found it.
class PluginStatus
    : public QNStateWithMessage<PluginStatus, PluginStatusCase, PluginStatusCase::error> {
  public:
    using Case = PluginStatusCase;
    // notEnabled (a default exists so that the status can live in containers and publishers).
    PluginStatus() : PluginStatus(Case::notEnabled) {}
    static PluginStatus active() { return PluginStatus(Case::active); }
    static PluginStatus notEnabled() { return PluginStatus(Case::notEnabled); }
    static PluginStatus notFound() { return PluginStatus(Case::notFound); }

  private:
    friend QNStateWithMessage;
    explicit PluginStatus(Case kind, std::string message = {})
        : QNStateWithMessage(kind, std::move(message)) {}
};
