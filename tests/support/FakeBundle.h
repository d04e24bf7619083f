#pragma once

#include <string>
#include <utility>

#include "core/config/QNBundle.h"

namespace qn::testing {

// A bundle whose information dictionary is given by the test.
class FakeBundle final : public BundleProtocol {
  public:
    explicit FakeBundle(qn::PlistValue::Dictionary info = {}) : info_(std::move(info)) {}

    std::optional<qn::PlistValue> objectForInfoDictionaryKey(
        const std::string& key) const override {
        if (auto it = info_.find(key); it != info_.end())
            return it->second;
        return std::nullopt;
    }

  private:
    qn::PlistValue::Dictionary info_;
};

}  // namespace qn::testing
