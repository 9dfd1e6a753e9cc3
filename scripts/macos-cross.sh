#!/usr/bin/env bash
# Cross-builds the macOS launcher on Linux (the macos-cross workflow), installing the Debian
# packages and the pinned Zig it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
install_missing_packages macos-cross
install_zig
exec cmake --workflow --preset macos-cross
