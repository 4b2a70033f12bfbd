# The demo's sandbox, sourced by scripts/run.sh --demo and scripts/demo-check.sh:
# the stand-ins of every outside service on loopback, and a fresh program home
# that points every role at them. Not a program of its own.
#
#   demo_build [TARGET…]       builds the release program and the stand-ins
#                              (and the targets named)
#   demo_start HOME WORKDIR    starts the stand-ins (their files in WORKDIR) and
#                              writes HOME; needs DISPLAY for the chat stand-in
#   demo_run_program HOME [ARGS…]
#                              runs the program on HOME in the background
#                              (its id in demo_program), browser confined to
#                              the fakes; demo_program_file names another
#                              copy of the program to run
#   demo_stop                  ends every process demo_start and
#                              demo_run_program started, with their children
#   demo_build_service         builds velmora-service and its stand-ins
#   demo_start_service HOME WORKDIR
#                              velmora-service on HOME against the fake
#                              marketplace and a OneBot host stand-in (no
#                              desktop needed); its console on
#                              127.0.0.1:${DEMO_SERVICE_PORT:-8650}
#
# Offers for the push server: append JSON lines {"offer": "TEXT"} to
# WORKDIR/push-offers.jsonl; each is pushed to the clients that want pushes.
# The robot host is HOME/KUQ/CQA.exe, the program's robot path: "运行" on
# "QQ群监控" starts it. A poster posts an offer into its watched group every
# DEMO_POSTER_SECONDS (30 by default).
#
# Every stand-in runs in a process group of its own, so that ending the group
# also ends what it started (the robot's pipeline, the program's children).
# What left its group on the way (a QQ window the program opened from a
# shortcut, a robot host the program started) still carries the sandbox's
# mark in its environment, and is found by it.

# DEMO_PRESET picks the build (release by default; CI reuses its ci build).
demo_preset=${DEMO_PRESET:-release}
demo_bin=build/$demo_preset
demo_groups=()
# The mark every process of this sandbox inherits; nothing else carries it.
demo_mark="VELMORA_DEMO_SANDBOX=$$-$RANDOM$RANDOM"
demo_wechat_chats=(好物分享群 省钱小分队 优惠情报站)
demo_qq_groups=("QQ福利1群 vs 1" "QQ福利2群 vs 2")
# The robot's watched group, one of those the fake group-list service knows.
demo_watched_group=123

demo_build() {
  cmake --preset "$demo_preset" >/dev/null
  cmake --build "$demo_bin" -j"${DEMO_JOBS:-$(nproc)}" --target velmora fake-marketplace \
    velmora-demo-home fake_chat robot-host push-server velmora_plugin "$@"
}

# Starts a command in a new process group; its id is kept for demo_stop.
demo_spawn() {
  local log=$1
  shift
  setsid env "$demo_mark" "$@" >"$log" 2>&1 </dev/null &
  demo_groups+=($!)
}

# The processes that carry this sandbox's mark, whatever group they are in.
demo_marked() {
  local environ pid
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    [[ "$pid" == "$$" ]] && continue
    if grep -qzxF "$demo_mark" "$environ" 2>/dev/null; then
      echo "$pid"
    fi
  done
}

demo_stop() {
  local pgid
  for pgid in "${demo_groups[@]}"; do
    kill -TERM -- "-$pgid" 2>/dev/null || true
  done
  for pgid in "${demo_groups[@]}"; do
    for _ in $(seq 50); do
      kill -0 -- "-$pgid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL -- "-$pgid" 2>/dev/null || true
  done
  demo_groups=()
  local pids
  mapfile -t pids < <(demo_marked)
  ((${#pids[@]} == 0)) && return 0
  kill -TERM "${pids[@]}" 2>/dev/null || true
  sleep 1
  mapfile -t pids < <(demo_marked)
  ((${#pids[@]} == 0)) || kill -KILL "${pids[@]}" 2>/dev/null || true
}

# Waits up to $2 seconds for the file $1 to exist.
demo_await_file() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    [[ -s "$1" ]] && return 0
    sleep 0.1
  done
  echo "demo: $1 did not appear" >&2
  return 1
}

# A desktop entry's Exec field: every argument double-quoted, with the
# characters that quoting needs escaped.
demo_exec_line() {
  local out="" a
  for a in "$@"; do
    a=${a//\\/\\\\}
    a=${a//\"/\\\"}
    a=${a//\$/\\\$}
    a=${a//\`/\\\`}
    out+="${out:+ }\"$a\""
  done
  printf '%s' "$out"
}

demo_start() {
  local home=$1 work=$2
  local root bin
  root=$(pwd)
  bin="$root/$demo_bin"
  rm -rf "$home" "$work"
  mkdir -p "$home/QQGroup" "$home/KUQ" "$work"
  home=$(realpath "$home")
  work=$(realpath "$work")
  DEMO_WORK=$work
  local version
  version=$("$bin/app/velmora" --version | awk '{print $NF}')

  # The marketplace, the platform, the login pages, the update page and the
  # group list; the push server on the program's fixed port.
  demo_spawn "$work/fake-marketplace.log" "$bin/tools/fake_marketplace/fake-marketplace" \
    --state-dir "$work/marketplace" --update-version "$version" --push-server 127.0.0.1
  demo_await_file "$work/marketplace/browser-rules" 20
  # It pushes every offer appended to push-offers.jsonl.
  : >"$work/push-offers.jsonl"
  demo_spawn "$work/push-server.log" bash -c \
    'exec "$1" --port 10246 --count 3 < <(tail -n 0 -F "$2")' _ \
    "$bin/tools/push_server/push-server" "$work/push-offers.jsonl"

  # The chat clients: WeChat's main window and its chats as windows of their
  # own; a QQ group's window opens when its shortcut runs, and closes after
  # each delivery ("发完关闭Q群"), so that the group in front is the one just
  # opened. Their transcript is what the clients received.
  local args=(--transcript "$work/transcript.txt" --wechat) name
  for name in "${demo_wechat_chats[@]}"; do args+=(--chat "$name"); done
  demo_spawn "$work/fake-chat.log" "$bin/tools/fake_chat/fake_chat" "${args[@]}"
  for name in "${demo_qq_groups[@]}"; do
    # The row's name is the file's; running it brings that group's window up.
    printf '[Desktop Entry]\nType=Application\nName=%s\nExec=%s\n' "${name%% vs *}" \
      "$(demo_exec_line "$bin/tools/fake_chat/fake_chat" --transcript "$work/transcript.txt" \
        --qq "$name")" >"$home/QQGroup/${name%% vs *}.desktop"
  done

  # velmora.ini: every role at the fakes, the vendor's site and the IP lookup
  # switched off.
  {
    cat "$work/marketplace/endpoints.ini"
    printf '[deployment]\nFallbackPublicIp=127.0.0.1\nPushClientName=velmora-demo\n'
  } >"$home/velmora.ini"
  "$bin/tools/demo/velmora-demo-home" --home "$home"

  # The robot host with the plug-in at the program's robot path, for "运行"
  # to start, and now and then an offer posted into the watched group (the
  # robot reads only what is posted while it runs).
  mkdir -p "$home/KUQ/app/com.velmora.zoveza"
  cp "$work/marketplace/endpoints.ini" "$home/KUQ/app/com.velmora.zoveza/velmora.ini"
  cat >"$home/KUQ/CQA.exe" <<EOF
#!/bin/sh
# The demo's robot: robot-host with the plug-in, logged in as the fake's robot
# account, reading group messages appended to messages.jsonl.
here=\$(cd "\$(dirname "\$0")" && pwd)
touch "\$here/messages.jsonl"
tail -n 0 -f "\$here/messages.jsonl" |
  '$bin/tools/robot_host/robot-host' --plugin '$bin/plugin/com.velmora.zoveza.so' \\
    --app-dir "\$here/app/com.velmora.zoveza/" --login-qq 20001 --csrf-token 5381 \\
    --cookies 'skey=@Zk9xQ2'
EOF
  chmod +x "$home/KUQ/CQA.exe"
  demo_spawn "$work/poster.log" bash -c '
    n=0
    while sleep "$3"; do
      n=$((n % 12 + 1))
      id=$((530000 + n))
      printf "{\"group\": %s, \"qq\": 789, \"anonymous\": \"\", \"msg\": \"群友推荐 https://shop.m.market.test/shop/coupon.htm?sellerId=%s&activityId=demo%s https://item.market.test/item.htm?id=%s\", \"subType\": 1, \"font\": 0}\n" \
        "$1" $((7500 + n)) "$n" "$id" >>"$2"
    done' _ "$demo_watched_group" "$home/KUQ/messages.jsonl" "${DEMO_POSTER_SECONDS:-30}"
}

demo_build_service() {
  cmake --preset "$demo_preset" >/dev/null
  cmake --build "$demo_bin" -j"${DEMO_JOBS:-$(nproc)}" --target velmora-service \
    velmora-login-helper fake-marketplace onebot-stub velmora-demo-home
}

demo_start_service() {
  local home=$1 work=$2 root bin port=${DEMO_SERVICE_PORT:-8650}
  root=$(pwd)
  bin="$root/$demo_bin"
  rm -rf "$home" "$work"
  mkdir -p "$home/data" "$work"
  home=$(realpath "$home")
  work=$(realpath "$work")
  DEMO_WORK=$work
  demo_spawn "$work/fake-marketplace.log" "$bin/tools/fake_marketplace/fake-marketplace" \
    --state-dir "$work/marketplace"
  demo_await_file "$work/marketplace/endpoints.ini" 20
  demo_await_file "$work/marketplace/browser-rules" 20
  # The OneBot host with two groups; group messages appended to
  # WORKDIR/onebot-messages.jsonl ({"group_id":..,"user_id":..,"message":".."})
  # reach the service as if posted in the group.
  : >"$work/onebot-messages.jsonl"
  demo_spawn "$work/onebot-stub.log" bash -c \
    'exec "$1" --port 0 --token demo-onebot --record "$2" --groups "$3" < <(tail -n 0 -F "$4")' _ \
    "$bin/tools/onebot_stub/onebot-stub" "$work/onebot-calls.jsonl" \
    '[{"group_id":100001,"group_name":"福利1群"},{"group_id":100002,"group_name":"福利2群"}]' \
    "$work/onebot-messages.jsonl"
  local i stub_port=""
  for ((i = 0; i < 100; i++)); do
    stub_port=$(grep -o 'ws://127.0.0.1:[0-9]*' "$work/onebot-stub.log" 2>/dev/null | cut -d: -f3 || true)
    [[ -n "$stub_port" ]] && break
    sleep 0.1
  done
  [[ -n "$stub_port" ]] || { echo "demo: the OneBot stand-in did not start" >&2; return 1; }
  {
    cat "$work/marketplace/endpoints.ini"
    printf '[deployment]\nFallbackPublicIp=127.0.0.1\nPushClientName=velmora-demo\n'
    printf '[onebot]\nurl=ws://127.0.0.1:%s\naccess_token=demo-onebot\n' "$stub_port"
    printf '[service]\nlisten=127.0.0.1:%s\n' "$port"
  } >"$home/velmora.ini"
  "$bin/tools/demo/velmora-demo-home" --home "$home" --service
  printf '100001\t福利1群\n100002\t福利2群\n' >"$home/data/service-groups.txt"
  # Its login helper reaches only the fake's hosts, as the desktop's browser does.
  local flags="--disable-gpu --no-proxy-server --ignore-certificate-errors"
  flags+=" \"--host-resolver-rules=$(cat "$work/marketplace/browser-rules")\""
  if [[ $(id -u) -eq 0 ]]; then flags="--no-sandbox $flags"; fi
  demo_spawn "$work/service.log" env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY \
    QTWEBENGINE_CHROMIUM_FLAGS="$flags" \
    "$bin/app/service/velmora-service" --home "$home"
  demo_await_file "$home/data/service-token" 30
  DEMO_SERVICE_URL="http://127.0.0.1:$port/"
}

# The program on the demo home. Its browser (the login window) reaches only
# the fake's login and publisher hosts: every other name is unresolvable, and
# it accepts the fake's throwaway certificate, which is all it ever sees.
demo_run_program() {
  local home=$1
  shift
  local flags="--no-proxy-server --ignore-certificate-errors"
  flags+=" \"--host-resolver-rules=$(cat "$DEMO_WORK/marketplace/browser-rules")\""
  if [[ $(id -u) -eq 0 ]]; then flags="--no-sandbox $flags"; fi
  setsid env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u ALL_PROXY -u all_proxy \
    "$demo_mark" QTWEBENGINE_CHROMIUM_FLAGS="$flags" \
    "${demo_program_file:-$demo_bin/app/velmora}" --home "$home" "$@" &
  demo_program=$!
  demo_groups+=("$demo_program")
}
