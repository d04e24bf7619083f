/*
 * Turns an exception into text, preferring what a QNError carries over the plain what().
 */
#include "structure_ops/QNStructureErrors.h"

#include "platform/QNError.h"

namespace qn::structure_errors {

std::string describe(const std::exception& error) {
    if (const auto* known = dynamic_cast<const QNError*>(&error))
        return known->description();
    return error.what();
}

std::string serviceMessage(const std::exception& error) {
    if (const auto* known = dynamic_cast<const QNError*>(&error)) {
        // The body may be absent, not an object, or without a text under "message"; each of these
        // falls through to the description.
        const auto& body = known->details().responseJson;
        if (body && body->is_object()) {
            const auto message = body->find("message");
            if (message != body->end() && message->is_string())
                return message->get<std::string>();
        }
    }
    return describe(error);
}

}  // namespace qn::structure_errors
