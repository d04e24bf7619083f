#pragma once

#include <cstdint>
#include <stop_token>

// The bandwidth allowance that transfers draw from as their bytes move.
//
// requestTokens blocks the calling transfer thread until `bytes` bytes have
// been granted (at once when the rate is unlimited), or returns early when
// `stop` is requested; it never fails.
// Implementations are shared by concurrent transfers and must be thread-safe.
class QNTransferThrottle {
  public:
    virtual ~QNTransferThrottle() = default;
    virtual void requestTokens(int64_t bytes, const std::stop_token& stop) = 0;
};
