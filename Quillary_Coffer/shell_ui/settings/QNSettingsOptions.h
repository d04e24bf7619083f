#pragma once

#include <memory>
#include <optional>

#include "core/config/QNSettingsEnums.h"

class QNSettingsManager;
class QNSettingsPrompts;

// The options card's two guarded switches. Switching one off writes the
// setting at once; switching one on asks first (a modal sheet whose box must
// be ticked) and writes it only when the user confirmed, so that a cancelled
// sheet leaves the setting, and the switch that reads it, off.
//
// Thread safety: main queue only.
class QNSettingsOptions {
  public:
    QNSettingsOptions(std::shared_ptr<QNSettingsManager> settings,
                      std::shared_ptr<QNSettingsPrompts> prompts);

    // What the switches show: the settings' current values.
    bool deleteServerCopy() const;
    bool bidirectionalSync() const;

    // The switches' writes. Each returns once any sheet has been answered.
    void writeDeleteServerCopy(bool on);
    void writeBidirectionalSync(bool on);

    // The mode waiting for the warning sheet's answer; none otherwise.
    std::optional<QNSyncMode> pendingSyncMode() const { return pendingSyncMode_; }

  private:
    std::shared_ptr<QNSettingsManager> settings_;
    std::shared_ptr<QNSettingsPrompts> prompts_;
    std::optional<QNSyncMode> pendingSyncMode_;
};
