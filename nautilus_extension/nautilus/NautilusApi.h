#pragma once

// Nautilus's extension header declares the module entry points without C
// linkage of its own; GIO comes first so that its C++-aware headers are not
// pulled in under extern "C".
#include <gio/gio.h>

extern "C" {
#include <nautilus-extension.h>
}
