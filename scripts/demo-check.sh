#!/usr/bin/env bash
# The demo's sandbox end to end, headless: a private Xvfb under openbox, the
# stand-ins of scripts/demo-sandbox.sh, and the real program driven from
# outside only — xdotool clicks and keys at the places its control map
# (velmora --control-map) reports. It logs in, picks a position, converts an
# offer in the workbench, lists the groups, starts, pauses, resumes and stops
# sending, checks what the stand-in's chats received (texts and picture
# hashes), and saves a picture of the login window and of every page into
# DIR (default build/demo-check). Ends with the line "N passed, M failed" and
# fails when M > 0.
#
#   scripts/demo-check.sh [DIR]      DEMO_PRESET=ci reuses the CI build
set -uo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/demo-check}")
./scripts/install-deps.sh || exit 1
# shellcheck source=scripts/demo-sandbox.sh
source scripts/demo-sandbox.sh
demo_build || exit 1

passed=0
failed=0
check() {  # check NAME COMMAND…
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok   $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name"
  fi
}

# Polls a command for up to $1 seconds.
within() {
  local limit=$1 i
  shift
  for ((i = 0; i < limit * 5; i++)); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

rm -rf "$out"
mkdir -p "$out/shots"
xvfb_pid=""
finish() {
  demo_stop
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
}
trap finish EXIT

# --- the desktop ----------------------------------------------------------
Xvfb -displayfd 1 -screen 0 1280x900x24 -nolisten tcp >"$out/display" 2>"$out/xvfb.log" &
xvfb_pid=$!
within 10 test -s "$out/display" || { echo "demo-check: Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n1 "$out/display")"
demo_spawn "$out/openbox.log" openbox --sm-disable
sleep 1

# --- the sandbox and the program ------------------------------------------
demo_start "$out/home" "$out/work" || { echo "demo-check: the sandbox did not start"; exit 1; }
map="$out/work/control-map"
transcript="$out/work/transcript.txt"
marketplace_log="$out/work/fake-marketplace.log"
demo_run_program "$out/home" --control-map "$map" >"$out/work/velmora.log" 2>&1

# The line of a control in the map: WINDOW NAME X Y W H TEXT.
control() { awk -F'\t' -v n="$1" '$2 == n { print; exit }' "$map" 2>/dev/null; }
visible() { [[ -n "$(control "$1")" ]]; }
caption_is() { [[ "$(control "$1" | cut -f7)" == "$2" ]]; }
click() {
  local line x y w h
  within 10 visible "$1" || { echo "     (no control $1 on screen)"; return 1; }
  line=$(control "$1")
  IFS=$'\t' read -r _ _ x y w h _ <<<"$line"
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
  sleep 0.3
}
# The main window's pages, in page order, by their buttons on the strip.
pages=(图形按钮1 图形按钮6 图形按钮3 图形按钮5 图形按钮4 图形按钮2)
page() { click "${pages[$1]}"; }
shoot() {  # shoot FILE NAME: the top-level window NAME (or the whole screen)
  local line x y w h
  line=$(awk -F'\t' -v n="$2" '$1 == n && $2 == n { print; exit }' "$map")
  if [[ -n "$line" ]]; then
    IFS=$'\t' read -r _ _ x y w h _ <<<"$line"
    import -window root -crop "${w}x${h}+${x}+${y}" +repage "$1"
  else
    import -window root "$1"
  fi
}

# Messages the stand-in's chats received: "message<TAB>CHAT<TAB>CONTENT".
messages() { grep -c $'^message\t' "$transcript" 2>/dev/null || true; }
messages_in() { grep -c $'^message\t'"$1"$'\t' "$transcript" 2>/dev/null || true; }

# --- login ------------------------------------------------------------------
logged_in() { grep -q '^login ' "$marketplace_log"; }
login_window() {
  awk -F'\t' '$1 != "mainWindow" && $1 == $2 && $5 > 200 { found = 1 } END { exit !found }' "$map" \
    2>/dev/null
}
within 60 visible mainWindow
check "the main window opens" visible mainWindow
if within 30 login_window; then
  sleep 2
  name=$(awk -F'\t' '$1 != "mainWindow" && $1 == $2 { print $1; exit }' "$map")
  shoot "$out/shots/login.png" "$name"
fi
check "the login window shows" test -s "$out/shots/login.png"
check "the demo account logs in by itself" within 90 logged_in
positions_loaded() { grep -q 'adzoneManage.json' "$marketplace_log"; }
check "the positions are loaded after the login" within 30 positions_loaded

# --- positions and one offer in the workbench -----------------------------
pick() {  # pick COMBO…: opens each and takes its first entry
  local combo
  for combo in "$@"; do
    click "$combo" || return 1
    xdotool key Home Return
    sleep 0.5
  done
}
page 0
check "the WeChat and the general position are picked" \
  pick 组合框_微信导购 组合框_微信推广位 组合框_通用导购 组合框_通用推广位
page 1
check "the workbench's position is picked" pick 组合框_导购 组合框_推广位
click 编辑框_单品信息
xdotool type --delay 5 'https://uland.market.test/coupon/edetail?activityId=demo3&itemId=530003&pid=mm_1_2_3'
click 按钮_单品转换
converted() { grep -q 'request .*getAuctionCode.json.*530003' "$marketplace_log"; }
check "the workbench converts the offer (link service asked for 530003)" within 60 converted
picture_fetched() { grep -q 'request img.market.test /demo/530003.png' "$marketplace_log"; }
check "the workbench fetches the offer's picture" within 30 picture_fetched
sleep 2
shoot "$out/shots/page-1.png" mainWindow

# --- groups -----------------------------------------------------------------
page 0
click 按钮_微信_模拟取群列表
click 按钮_QQ_模拟取群列表
sleep 3
shoot "$out/shots/page-0.png" mainWindow

# --- sending ----------------------------------------------------------------
page 5
click 按钮_开始发送
check "开始发送 turns into 停止发送" within 10 caption_is 按钮_开始发送 停止发送
every_group_has() {
  local n=$1 chat
  for chat in "${demo_wechat_chats[@]}" "${demo_qq_groups[@]}"; do
    (($(messages_in "$chat") >= n)) || return 1
  done
}
check "the first offer reaches every WeChat chat and QQ group within a minute" \
  within 60 every_group_has 1
click 按钮_暂停发送
check "暂停发送 turns into 继续发送" within 10 caption_is 按钮_暂停发送 继续发送
sleep 8  # an offer under way is finished first
held=$(messages)
sleep 8
check "nothing is sent while paused" test "$(messages)" -eq "$held"
click 按钮_暂停发送
grown() { (($(messages) > held)); }
check "sending goes on after 继续发送" within 60 grown
shoot "$out/shots/page-5.png" mainWindow
click 按钮_开始发送
check "停止发送 turns back into 开始发送" within 20 caption_is 按钮_开始发送 开始发送
sleep 6
stopped=$(messages)
sleep 6
check "nothing is sent after 停止发送" test "$(messages)" -eq "$stopped"

# What the chats received: WeChat gets the picture, then the text; QQ one
# message with both. Every text carries the marketer's position, and each
# offer's picture is the catalogue's (240×240), one picture per offer.
texts_ok() {
  local bad
  bad=$(grep $'^message\t' "$transcript" | grep -v '\[图片 240x240 ' |
    grep -vc 'pid=mm_10_100[12]_200[12]')
  ((bad == 0))
}
check "every text carries the marketer's position" texts_ok
pictures_ok() {
  local per_offer distinct wechat
  # Distinct pictures sent to the first chat, and the same set in every chat.
  distinct=$(grep $'^message\t'"${demo_wechat_chats[0]}"$'\t' "$transcript" |
    grep -o '\[图片 240x240 [^]]*\]' | sort -u | wc -l)
  wechat=$(grep $'^message\t'"${demo_wechat_chats[0]}"$'\t' "$transcript" | grep -c '\[图片 240x240 ')
  ((distinct >= 2 && distinct == wechat)) || return 1
  local chat
  for chat in "${demo_wechat_chats[@]:1}" "${demo_qq_groups[@]}"; do
    per_offer=$(grep $'^message\t'"$chat"$'\t' "$transcript" | grep -o '\[图片 240x240 [^]]*\]' |
      sort -u)
    [[ "$(comm -23 <(echo "$per_offer") <(grep $'^message\t'"${demo_wechat_chats[0]}"$'\t' \
      "$transcript" | grep -o '\[图片 240x240 [^]]*\]' | sort -u))" == "" ]] || return 1
  done
}
check "each offer's own picture (240x240, one hash per offer) reaches every group" pictures_ok
titles_ok() { grep $'^message\t' "$transcript" | grep -q '加厚纯棉浴巾'; }
check "the queue's first offer is among the texts" titles_ok

# --- the other pages ---------------------------------------------------------
for i in 2 3 4; do
  page "$i"
  sleep 1
  shoot "$out/shots/page-$i.png" mainWindow
done
shots_ok() {
  local f
  for f in login page-0 page-1 page-2 page-3 page-4 page-5; do
    [[ -s "$out/shots/$f.png" ]] || return 1
  done
}
check "a picture of the login window and of all six pages" shots_ok

# --- closing ends the demo -----------------------------------------------------
close_program() {
  local id
  id=$(xdotool search --pid "$demo_program" --onlyvisible --name 'Velmora' 2>/dev/null | head -n1)
  [[ -n "$id" ]] && xdotool windowactivate --sync "$id" key --clearmodifiers alt+F4
  # The save question: no; then the last box.
  local i
  for ((i = 0; i < 40; i++)); do
    kill -0 "$demo_program" 2>/dev/null || return 0
    if visible 'button:否'; then click 'button:否'
    elif visible 'button:&No'; then click 'button:&No'
    elif visible 'button:确定'; then click 'button:确定'
    elif visible 'button:OK'; then click 'button:OK'
    elif visible 'button:&OK'; then click 'button:&OK'
    fi
    sleep 0.5
  done
  ! kill -0 "$demo_program" 2>/dev/null
}
check "closing the main window ends the program" close_program

echo "screenshots: $out/shots"
echo "$passed passed, $failed failed"
((failed == 0))
