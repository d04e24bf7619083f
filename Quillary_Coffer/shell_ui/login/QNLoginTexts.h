#pragma once

#include <string>

// The login window's texts from the main bundle's string table. Main thread.
namespace qn::login_texts {

// The text of `key`, or the key itself when the table lacks it.
std::string text(const std::string& key);
// The text of `key` with its "%@" replaced by `argument`.
std::string format(const std::string& key, const std::string& argument);

}  // namespace qn::login_texts
