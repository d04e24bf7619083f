/*
 * Looks texts up anew at each call; only the first "%@" is filled, and a text without one is
 * returned unchanged.
 */
#include "shell_ui/login/QNLoginTexts.h"

#include "core/config/QNBundle.h"

namespace qn::login_texts {

std::string text(const std::string& key) {
    return QNBundle::main()->localizedString(key);
}

std::string format(const std::string& key, const std::string& argument) {
    std::string result = text(key);
    if (const auto at = result.find("%@"); at != std::string::npos)
        result.replace(at, 2, argument);
    return result;
}

}  // namespace qn::login_texts
