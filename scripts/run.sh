#!/usr/bin/env bash
# Builds the bridge and starts it with the given arguments (normally the owner's
# process id); requests are read from standard input.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
scripts/setup.sh >&2
cmake --preset default >/dev/null
cmake --build --preset default --target quillora_desktop_bridge >&2
exec "$root/build/default/quillora_desktop_bridge" "$@"
