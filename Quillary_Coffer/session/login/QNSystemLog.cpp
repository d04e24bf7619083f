#include "session/login/QNSystemLog.h"

#include <syslog.h>

void qnSystemLogError(const std::string& message) {
    // LOG_NDELAY is not asked for: the connection opens with the first line.
    openlog("quillary-coffer", LOG_PID, LOG_USER);
    syslog(LOG_ERR, "%s", message.c_str());
}
