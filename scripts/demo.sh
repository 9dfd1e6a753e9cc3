#!/usr/bin/env bash
# Builds the demo application bundle and runs it (the demo workflow), installing the Debian
# packages it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
install_missing_packages demo
exec cmake --workflow --preset demo
