#pragma once

#include "shell_ui/settings/QNSettingsModel.h"

// The settings window's services in the running agent: the process's
// authenticator, sync manager, settings, file records, service client and
// day logs. The one place that binds the window to them; the prompts, the
// opening of addresses and the timers are left to the caller.
//
// Thread safety: call on the main queue. The sync manager is first created
// when the window first needs it.
namespace QNSettingsServices {

QNSettingsDependencies make();

}  // namespace QNSettingsServices
