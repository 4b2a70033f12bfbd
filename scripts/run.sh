#!/usr/bin/env bash
# Installs what is missing, builds the release program and starts it.
#
#   ./scripts/run.sh [ARGS…]   the program (velmora ARGS…)
#   ./scripts/run.sh --demo    the whole program against local stand-ins (see
#                              scripts/demo-sandbox.sh): a fresh demo home under
#                              ${XDG_DATA_HOME:-~/.local/share}/velmora-demo,
#                              nothing reaches beyond 127.0.0.0/8; closing the
#                              main window ends every stand-in
#   ./scripts/run.sh --demo-service
#                              velmora-service against the stand-ins (a OneBot
#                              host instead of chat windows), its web console
#                              opened in the browser; Ctrl+C ends it all
set -euo pipefail
if [[ "${1:-}" == "--help" || "${1:-}" == "-h" ]]; then
  cat <<'HELP'
Usage: ./scripts/run.sh [--demo] [PROGRAM OPTIONS...]

Installs the Debian packages that are missing (scripts/install-deps.sh), builds the
release program (build/release) and starts it.

  --demo        starts the program against local stand-ins: a fake marketplace, chat
                clients and the other outside services on 127.0.0.1, in a demo home
                of its own; closing the window ends them all
  --demo-service
                starts velmora-service against the stand-ins (a OneBot host instead
                of chat windows) and prints its web console's address and token
                (port 8650, or DEMO_SERVICE_PORT); Ctrl+C ends them all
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
if [[ "${1:-}" == --demo-service ]]; then
  # shellcheck source=scripts/demo-sandbox.sh
  source scripts/demo-sandbox.sh
  demo_build_service
  data=${XDG_DATA_HOME:-}
  [[ "$data" == /* ]] || data="$HOME/.local/share"
  demo_root="$data/velmora-demo-service"
  trap demo_stop EXIT
  trap 'exit 130' INT TERM
  demo_start_service "$demo_root/home" "$demo_root/work"
  cat <<TEXT
Demo home: $demo_root/home (made afresh on every run)
Web console: $DEMO_SERVICE_URL
Token:       $(cat "$demo_root/home/data/service-token")
Paste the token on the console's sign-in page. On 概览 press "开始发送": the send
loop takes the queued demo offers (texts relayed from a watched group).
A group message for the monitor: append a JSON line such as
  {"group_id":100001,"user_id":9,"message":"…offer…"}
to $demo_root/work/onebot-messages.jsonl.
The OneBot host's calls: $demo_root/work/onebot-calls.jsonl
The service's log: $demo_root/work/service.log
Ctrl+C ends the demo.
TEXT
  if [[ -n "${DISPLAY:-}" ]] && command -v xdg-open >/dev/null; then
    xdg-open "$DEMO_SERVICE_URL" >/dev/null 2>&1 || true
  fi
  while kill -0 "${demo_groups[-1]}" 2>/dev/null; do sleep 1; done
  exit 0
fi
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
  QQ群监控: "运行", "刷新群列表", tick "发单一群", "开始监控" — a group offer every 30 s
  自动群发: tick "自动跟发Velmora官方精选商品", then push an offer with
    echo '{"offer": "TEXT"}' >> $demo_root/work/push-offers.jsonl
  商品采集: "云端选款", then "一键群发" under a pick
What the chats received: $demo_root/work/transcript.txt
Closing the main window ("否", then "确定") ends the demo.
TEXT
  demo_run_program "$demo_root/home" "$@"
  wait "$demo_program" || true
  exit 0
fi
cmake --preset release >/dev/null
cmake --build --preset release --target velmora
exec ./build/release/app/velmora "$@"
