#pragma once

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace qn::testing {

// Points the process at a zone 5 h 30 min east of UTC (a POSIX rule, so no
// time-zone database is needed) while it lives.
class ForeignTimeZone {
  public:
    ForeignTimeZone() {
        if (const char* tz = std::getenv("TZ"))
            saved_ = tz;
        ::setenv("TZ", "QNT-5:30", 1);
        ::tzset();
    }
    ~ForeignTimeZone() {
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    ForeignTimeZone(const ForeignTimeZone&) = delete;
    ForeignTimeZone& operator=(const ForeignTimeZone&) = delete;

  private:
    std::optional<std::string> saved_;
};

}  // namespace qn::testing
