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
    [[ -n "${map:-}" && -f "$map" ]] && cp "$map" "$out/work/control-map.fail-$failed"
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
# Wide enough for the main window beside the stand-in's chat windows, which
# open at fixed places on the left.
Xvfb -displayfd 1 -screen 0 2000x1000x24 -nolisten tcp >"$out/display" 2>"$out/xvfb.log" &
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
main_id=""
click() {
  local line window x y w h
  within 10 visible "$1" || { echo "     (no control $1 on screen)"; return 1; }
  line=$(control "$1")
  IFS=$'\t' read -r window _ x y w h _ <<<"$line"
  # The chat windows come to the front while sending: the main window is
  # brought back before its controls are clicked.
  if [[ "$window" == mainWindow && -n "$main_id" ]]; then
    xdotool windowactivate --sync "$main_id" 2>/dev/null
    sleep 0.2
  fi
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
  sleep 0.3
}
# The main window's pages, in page order, by their buttons on the strip.
# The strip hides the current page's button (it draws the selection there).
pages=(图形按钮1 图形按钮6 图形按钮3 图形按钮5 图形按钮4 图形按钮2)
# Clicks a button until its caption reads $2: while sending, the program
# raises the chat windows, and a click may meet one of them instead.
press_until() {
  local i
  for ((i = 0; i < 5; i++)); do
    caption_is "$1" "$2" && return 0
    click "$1"
    within 4 caption_is "$1" "$2" && return 0
  done
  return 1
}
page() {
  if visible "${pages[$1]}"; then click "${pages[$1]}"; fi
  sleep 0.3
}
shoot() {  # shoot FILE NAME: the top-level window NAME, as it shows on the screen
  local line x y w h
  line=$(awk -F'\t' -v n="$2" '$1 == n && $2 == n { print; exit }' "$map")
  [[ -n "$line" ]] || return 1
  IFS=$'\t' read -r _ _ x y w h _ <<<"$line"
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$1"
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
for id in $(xdotool search --onlyvisible --pid "$demo_program" 2>/dev/null); do
  [[ "$(xdotool getwindowname "$id")" == Velmora助手 ]] && main_id=$id
done
[[ -n "$main_id" ]] && xdotool windowmove "$main_id" 950 0
# The login window shows while the program logs in: pictured every half
# second, the fullest picture (the form filled in) is kept.
if within 30 login_window; then
  name=$(awk -F'\t' '$1 != "mainWindow" && $1 == $2 { print $1; exit }' "$map")
  for ((i = 0; i < 30; i++)); do
    login_window || break
    shoot "$out/work/login-$i.png" "$name"
    sleep 0.5
  done
  largest=$(ls -S "$out"/work/login-*.png 2>/dev/null | head -n1)
  [[ -n "$largest" ]] && cp "$largest" "$out/shots/login.png"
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
# The link service is asked for the goods with the position picked there.
converted() {
  grep -q 'request .*getAuctionCode.json?auctionid=530003&adzoneid=200[12]&siteid=100[12]' \
    "$marketplace_log"
}
check "the workbench converts the offer with the picked position" within 60 converted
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
check "开始发送 turns into 停止发送" press_until 按钮_开始发送 停止发送
every_group_has() {
  local n=$1 chat
  for chat in "${demo_wechat_chats[@]}" "${demo_qq_groups[@]}"; do
    (($(messages_in "$chat") >= n)) || return 1
  done
}
check "the first offer reaches every WeChat chat and QQ group within a minute" \
  within 60 every_group_has 1
check "暂停发送 turns into 继续发送" press_until 按钮_暂停发送 继续发送
sleep 8  # an offer under way is finished first
held=$(messages)
sleep 8
check "nothing is sent while paused" test "$(messages)" -eq "$held"
check "继续发送 turns back into 暂停发送" press_until 按钮_暂停发送 暂停发送
grown() { (($(messages) > held)); }
check "sending goes on after 继续发送" within 60 grown
shoot "$out/shots/page-5.png" mainWindow
check "停止发送 turns back into 开始发送" press_until 按钮_开始发送 开始发送
sleep 6
stopped=$(messages)
sleep 6
check "nothing is sent after 停止发送" test "$(messages)" -eq "$stopped"

# What the chats received: WeChat gets the picture, then the text; QQ one
# message with both. Every offer was converted with the picked WeChat
# position, every text carries the platform's password and short link, and
# each offer's picture is the catalogue's (240×240), one picture per offer.
# The WeChat text takes the WeChat position, the QQ text the general one.
sent_with_position() {
  grep -q 'getAuctionCode.json?auctionid=530001&adzoneid=2001&siteid=1001' "$marketplace_log" &&
    grep -q 'getAuctionCode.json?auctionid=530001&adzoneid=2002&siteid=1002' "$marketplace_log"
}
check "the send loop converts with the picked WeChat position" sent_with_position
texts_ok() {
  local bad
  bad=$(grep $'^message\t' "$transcript" | grep -v $'\t\\[图片 240x240 [0-9a-f]*\\]$' |
    grep -v '领券下单：https://s.click.market.test/sp' | wc -l)
  ((bad == 0))
}
check "every text carries the offer's short link" texts_ok
# Pairs each offer's title with the picture that came with it (WeChat: the
# picture message just before the text; QQ: one message with both). Every
# title must come with one picture, the same in every group, and no two
# offers with the same picture.
pictures_ok() {
  grep $'^message\t' "$transcript" | awk -F'\t' '
    function mark(text) { return match(text, /^\[图片 240x240 [0-9a-f]+\]/) ? substr(text, 1, RLENGTH) : "" }
    {
      chat = $2; text = $3; m = mark(text)
      if (m != "" && length(text) == length(m)) { last[chat] = m; next }
      if (m != "") { text = substr(text, length(m) + 5) } else { m = last[chat]; last[chat] = "" }
      title = text; sub(/\\r\\n.*/, "", title)
      if (m == "") { print "no picture with " title " in " chat; bad = 1; next }
      if ((title in pic) && pic[title] != m) { print "two pictures for " title; bad = 1 }
      if ((m in owner) && owner[m] != title) { print "one picture for " title " and " owner[m]; bad = 1 }
      pic[title] = m; owner[m] = title; n++
    }
    END { if (n < 2) print "too few offers"; exit bad || n < 2 }'
}
check "each offer's own picture (240x240, one hash per offer) reaches every group" pictures_ok
titles_ok() { grep $'^message\t' "$transcript" | grep -q '加厚纯棉浴巾'; }
check "the queue's first offer is among the texts" titles_ok
# The chat that received most, as its window shows it, in front.
shoot_chat() {
  local name id
  name=$(grep $'^message\t' "$transcript" | cut -f2 | sort | uniq -c | sort -rn |
    awk 'NR == 1 { $1 = ""; sub(/^ /, ""); print }')
  [[ -n "$name" ]] || return 1
  id=$(xdotool search --class ChatWnd 2>/dev/null | while read -r w; do
    [[ "$(xdotool getwindowname "$w" 2>/dev/null)" == "$name" ]] && echo "$w"
  done | head -n1)
  [[ -n "$id" ]] || return 1
  xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowraise "$id"
  sleep 0.5
  import -window "$id" "$out/shots/chat.png" && [[ -s "$out/shots/chat.png" ]]
}
check "a picture of a chat window holding the offers" shoot_chat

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
    # Qt's own buttons speak Chinese ("否(&N)"), unless its translations are missing.
    if visible 'button:否(&N)'; then click 'button:否(&N)'
    elif visible 'button:否'; then click 'button:否'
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
# As run.sh does when the program ends: nothing the sandbox started is left,
# wherever it went (the QQ windows opened from shortcuts, the robot hosts).
all_ended() {
  demo_stop
  [[ -z "$(demo_marked)" ]]
}
check "ending the demo ends every process it started" all_ended

echo "screenshots: $out/shots"
echo "$passed passed, $failed failed"
((failed == 0))
