#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "shell_ui/settings/QNSettingsWindow.h"

class QNTexts;

// The settings window's content in the running agent: the process's services
// (QNSettingsServices), the texts of `texts` (which must outlive the factory),
// `appIcon` in the header, and `openURI` to show the logs with the desktop's
// default application. Each call builds the content of one opening; its
// dismiss action does nothing once that window has closed.
//
// Thread safety: main queue only.
QNSettingsContentFactory qnSettingsContent(const QNTexts& texts, std::filesystem::path appIcon,
                                           std::function<void(const std::string& uri)> openURI);
