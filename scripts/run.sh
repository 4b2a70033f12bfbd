#!/usr/bin/env bash
# Installs what is missing, builds the release program and starts it.
# Arguments are passed to the program.
set -euo pipefail
if [[ "${1:-}" == "--help" || "${1:-}" == "-h" ]]; then
  cat <<'HELP'
Usage: ./scripts/run.sh [--demo] [PROGRAM OPTIONS...]

Installs the Debian packages that are missing (scripts/install-deps.sh), builds the
release program (build/release) and starts it.

  --demo        starts the program against local stand-ins: a fake marketplace, chat
                clients and the other outside services on 127.0.0.1, in a demo home
                of its own; closing the window ends them all
  --help, -h    print this help and exit

Every other argument goes to the program (build/release/app/velmora):

  --home DIR            keep settings, queue and caches in DIR
                        (default: the program's folder when writable,
                        else $XDG_DATA_HOME/velmora or ~/.local/share/velmora)
  --screenshot-dir DIR  start, save a picture of each page as DIR/page-N.png, exit
  --version             print the program version and exit

The user guide (in Chinese) is docs/使用说明.md.
HELP
  exit 0
fi
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target velmora
if (($# > 0)); then
  exec ./build/release/app/velmora "$@"
fi
./build/release/app/velmora --version
exec ./build/release/app/velmora --help
