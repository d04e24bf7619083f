#pragma once

// Runs the desktop agent until it quits: the process's entry point without
// the C signature. Returns the process's exit status: 0 after a quit (menu or
// SIGTERM/SIGINT) and after a refused second launch, 1 without a display or
// a session bus, 2 when QN_BACKEND_URL is set to something that is not an
// http or https address.
int qnRunAgent(int argc, char** argv);
