/*
 * Builds a QNError from an errno value, its strerror text and the name of the operation.
 */
#include "platform/PosixErrors.h"

#include <cstring>

namespace qn::posix_errors {

QNError fromErrno(int error, const std::string& what) {
    QNErrorDetails details;
    details.extra["operation"] = what;
    return QNError(kDomain, error, std::strerror(error), std::move(details));
}

}  // namespace qn::posix_errors
