#!/usr/bin/env bash
# Installs what is missing, builds the release program and starts it.
#
#   ./scripts/run.sh [ARGS…]   the program (velmora ARGS…; without arguments
#                              its version and --help)
#   ./scripts/run.sh --demo    the whole program against local stand-ins (see
#                              scripts/demo-sandbox.sh): a fresh demo home under
#                              ${XDG_DATA_HOME:-~/.local/share}/velmora-demo,
#                              nothing reaches beyond 127.0.0.0/8; closing the
#                              main window ends every stand-in
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
if [[ "${1:-}" == --demo ]]; then
  shift
  if [[ -z "${DISPLAY:-}" ]]; then
    echo "run.sh --demo: needs a desktop (DISPLAY is not set)" >&2
    exit 2
  fi
  # shellcheck source=scripts/demo-sandbox.sh
  source scripts/demo-sandbox.sh
  demo_build
  data=${XDG_DATA_HOME:-}
  [[ "$data" == /* ]] || data="$HOME/.local/share"
  demo_root="$data/velmora-demo"
  trap demo_stop EXIT
  trap 'exit 130' INT TERM
  demo_start "$demo_root/home" "$demo_root/work"
  cat <<TEXT
Demo home: $demo_root/home (made afresh on every run)
The demo account logs in by itself. Then, in the main window:
  基本设置: press both "取群列表" (the stand-in's WeChat chats and QQ groups)
  自动群发: press "开始发送" — the offers arrive in the stand-in's chat windows
What the chats received: $demo_root/work/transcript.txt
Closing the main window ends the demo.
TEXT
  demo_run_program "$demo_root/home" "$@"
  wait "$demo_program" || true
  exit 0
fi
cmake --preset release >/dev/null
cmake --build --preset release --target velmora
if (($# > 0)); then
  exec ./build/release/app/velmora "$@"
fi
./build/release/app/velmora --version
exec ./build/release/app/velmora --help
