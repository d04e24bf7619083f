#pragma once

#include <cstdint>

// The bandwidth allowance that transfers draw from as their bytes move.
//
// requestTokens blocks the calling transfer thread until `bytes` bytes have
// been granted (at once when the rate is unlimited) and never fails.
// Implementations are shared by concurrent transfers and must be thread-safe.
class QNTransferThrottle {
  public:
    virtual ~QNTransferThrottle() = default;
    virtual void requestTokens(int64_t bytes) = 0;
};
