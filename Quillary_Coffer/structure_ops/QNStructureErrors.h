#pragma once

#include <exception>
#include <string>

// How the structure operations word a failure for the log and the status.
namespace qn::structure_errors {

// The description of a QNError, else what() of any other exception.
std::string describe(const std::exception& error);

// The service's own message: the "message" text of the decoded response
// body when there is one, else the description.
std::string serviceMessage(const std::exception& error);

}  // namespace qn::structure_errors
