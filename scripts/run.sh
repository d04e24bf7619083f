#!/usr/bin/env bash
# The main job: starts the agent from one build folder.
set -euo pipefail
build=${1:-build}
exec "$build/Quillary_Coffer/shell_ui/quillary-coffer"
