#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell_ui/settings/QNSettingsStatus.h"

// Fills the placeholders of `pattern` in order with `arguments`: "%@", "%s",
// "%d", "%i", "%ld" and "%lld" each take the next argument, "%%" is a
// percent sign. Placeholders beyond the arguments stay as written; arguments
// beyond the placeholders are dropped. An argument is never read as a
// pattern.
std::string qnFillPlaceholders(const std::string& pattern,
                               const std::vector<std::string>& arguments);

// The text of a key with its arguments in place, the key's pattern coming
// from `lookup` (a string table; a missing key gives the key itself there).
std::string qnResolveSettingsText(const std::function<std::string(const std::string&)>& lookup,
                                  const QNSettingsText& text);
