#!/usr/bin/env bash
# The demo's sandbox end to end, headless: a private Xvfb under openbox, the
# stand-ins of scripts/demo-sandbox.sh, and the real program driven from
# outside only — xdotool clicks and keys at the places its control map
# (velmora --control-map) reports, which also tells check marks and the rows
# of the lists. It logs in, picks a position, converts an offer in the
# workbench, starts the robot and watches a group ("QQ群监控"), lists the
# chats, starts, pauses, resumes and stops sending, checks what the
# stand-in's chats received (texts and picture hashes), takes a pushed offer
# ("自动跟发"), imports a daily sheet ("联盟数据"), collects from the cloud
# picks ("云端选款"), closes the program, and updates a copy of the program
# folder through the updater. It saves a picture of every page and window it
# opened into DIR/shots (default build/demo-check). Ends with the line
# "N passed, M failed" and fails when M > 0.
#
#   scripts/demo-check.sh [DIR]      DEMO_PRESET=ci reuses the CI build
set -uo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/demo-check}")
./scripts/install-deps.sh || exit 1
# shellcheck source=scripts/demo-sandbox.sh
source scripts/demo-sandbox.sh
demo_build renewer fake_update_host || exit 1
started_at=$SECONDS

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

# Polls a command for up to $1 seconds (of the clock: a slow command is
# polled less often, not for longer).
within() {
  local end=$((SECONDS + $1))
  shift
  while :; do
    "$@" && return 0
    ((SECONDS < end)) || return 1
    sleep 0.2
  done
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
# The poster posts more often than in the demo, so that the check waits less.
DEMO_POSTER_SECONDS=10 demo_start "$out/home" "$out/work" || { echo "demo-check: the sandbox did not start"; exit 1; }
map="$out/work/control-map"
transcript="$out/work/transcript.txt"
marketplace_log="$out/work/fake-marketplace.log"
demo_run_program "$out/home" --control-map "$map" >"$out/work/velmora.log" 2>&1

# The line of a control in the map: WINDOW NAME X Y W H TEXT.
control() { awk -F'\t' -v n="$1" '$2 == n { print; exit }' "$map" 2>/dev/null; }
visible() { [[ -n "$(control "$1")" ]]; }
caption_is() { [[ "$(control "$1" | cut -f7)" == "$2" ]]; }
# A check box's mark, a list's row count: the map's eighth field.
checked() { [[ "$(control "$1" | cut -f8)" == checked ]]; }
row_count() { control "$1" | cut -f8; }
# The rows of a list: "ROW<TAB>MARK<TAB>CELL0<TAB>CELL1…", ROW from 0.
rows_of() {
  awk -F'\t' -v n="$1[" 'index($2, n) == 1 && substr($2, length(n) + 1) ~ /^[0-9]+\]$/ {
      row = substr($2, length(n) + 1); sub(/\]$/, "", row)
      line = row "\t" $8
      for (i = 9; i <= NF; i++) line = line "\t" $i
      print line
    }' "$map" 2>/dev/null
}
# The operation log as the program keeps it on disk, one file a day.
logged() { cat "$out/home/data/log/"*.log 2>/dev/null | grep -qF -- "] >>>> $1"; }
# Replaces the text of an edit box: what is typed replaces the selection at
# once (an emptied 起始数 would turn into "1" before the typing).
type_into() {
  click "$1" || return 1
  xdotool key ctrl+a
  xdotool type --delay 5 "$2"
}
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

# --- the group monitor --------------------------------------------------------
# "运行" starts the robot host at the program's robot path; "刷新群列表" asks
# its plug-in for the robot's groups; the watched group is ticked and "开始监控"
# pressed. From then on the poster's offers arrive here (checked later).
page 4
click 按钮_运行机器人
bridge_listening() {  # the plug-in's port 10245 (2805) in the state LISTEN (0A)
  awk 'NR > 1 && $2 ~ /:2805$/ && $4 == "0A" { found = 1 } END { exit !found }' /proc/net/tcp
}
check "运行 starts the robot host, whose plug-in opens the bridge" within 30 bridge_listening
click 按钮_取群列表
watched_row() {
  rows_of 超级列表框_群对接 | awk -F'\t' -v g="$demo_watched_group" '$5 == g { print $1; exit }'
}
listed() { [[ -n "$(watched_row)" ]]; }
check "刷新群列表 lists the robot's groups" within 20 listed
tick_watched() {
  local line x y h
  line=$(control "超级列表框_群对接[$(watched_row)]")
  [[ -n "$line" ]] || return 1
  IFS=$'\t' read -r _ _ x y _ h _ <<<"$line"
  # The check mark sits at the left end of the row's first cell.
  xdotool mousemove $((x + 10)) $((y + h / 2)) click 1
  sleep 0.5
  [[ "$(rows_of 超级列表框_群对接 | awk -F'\t' -v r="$(watched_row)" '$1 == r { print $2 }')" == checked ]]
}
check "the watched group is ticked" tick_watched
check "开始监控 turns into 断开" press_until 按钮_开始对接 断开
check "the log says QQ群监控开始..." within 10 logged "QQ群监控开始..."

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
check "停止发送 turns back into 开始发送" press_until 按钮_开始发送 开始发送
sleep 6
stopped=$(messages)
sleep 6
check "nothing is sent after 停止发送" test "$(messages)" -eq "$stopped"

# --- push-follow ---------------------------------------------------------------
# The poster's offers went on to the pending list meanwhile (source "监控").
pending_from() { rows_of 超级列表框_待推送列表 | awk -F'\t' -v s="$1" '$6 == s' | grep -c . ; }
monitored_pending() { (($(pending_from 监控) > 0)); }
check "the poster's offers reach the pending list as 监控 rows" monitored_pending
click 选择框_自动跟发
check "自动跟发 is ticked" within 5 checked 选择框_自动跟发
check "the push server takes the wish (跟发启动成功！)" within 10 logged "跟发启动成功！"
pushed_offer="今日跟发 加绒卫衣 券后19.9元 https://item.market.test/item.htm?id=530005"
printf '{"offer": "%s"}\n' "$pushed_offer" >>"$out/work/push-offers.jsonl"
pushed_on_top() {
  rows_of 超级列表框_待推送列表 | awk -F'\t' -v o="$pushed_offer" '
    $1 == 0 { top = ($4 == o && $5 == "待发" && $6 == "跟发") } END { exit !top }'
}
check "the pushed offer arrives at the top of the queue with 跟发" within 20 pushed_on_top
check "the log says 接收到一条跟发信息！" logged "接收到一条跟发信息！"
shoot "$out/shots/page-5.png" mainWindow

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

# --- the daily sheet ----------------------------------------------------------
# A sheet of 500 rows (the header and 499 goods), start 1 and end 200: rows 2
# to 200 become offers, each with its coupon and item links.
page 3
sheet="$out/work/daily-goods.xlsx"
python3 tools/demo/daily_sheet.py "$sheet" 500
type_into 编辑框_文件路径 "$sheet"
type_into 编辑框_起始数 1
type_into 编辑框_结尾数 200
click 按钮_导入
daily_rows_ok() {
  [[ "$(row_count 超级列表框_大数据)" == 199 ]] || return 1
  rows_of 超级列表框_大数据 | awk -F'\t' '
    {
      i = $1 + 2; n++
      item = (i % 2 == 0 ? "detail.mall.test" : "item.market.test")
      want = "联盟精选" i "号 加绒卫衣 优惠券：http://shop.m.market.test/shop/coupon.htm?seller_id=" \
        (8000 + i) "&activity_id=d" i " 下单：https://" item "/item.htm?id=" (610000000 + i)
      if ($4 != want) { print "row " $1 ": " $4; bad = 1 }
    }
    END { exit bad || n != 199 }'
}
check "导入 lists rows 2 to 200 of a 500-row sheet: 199 offers with their links" \
  within 30 daily_rows_ok
check "the log says 大数据导入结束，共导入199条商品" logged "大数据导入结束，共导入199条商品"
shoot "$out/shots/page-3.png" mainWindow

# --- what the monitor received -------------------------------------------------
page 4
monitor_row() {
  rows_of 超级列表框_群监控 | awk -F'\t' '$4 ~ /^群友推荐 / && $5 == "已推" { found = 1 } END { exit !found }'
}
check "the poster's offer is a monitor row, moved on (已推)" within 20 monitor_row
shoot "$out/shots/page-4.png" mainWindow

# --- cloud picks ----------------------------------------------------------------
# "云端选款" opens the vendor's picks page; one click on a pick's "一键群发"
# puts the offers of its page into the pending list ("手动采集").
page 2
shoot "$out/shots/page-2.png" mainWindow
cloud=Velmora云端爆款
click 按钮_手动采集
picks_shown() { grep -q 'request collect.vendor.test /list-1.html' "$marketplace_log"; }
check "云端选款 opens its window on the picks page" within 30 picks_shown
# The first pick's "一键群发" is the first solid bar of the page's red
# (#e4393c) below the header, at the left of the first card.
collect_link() {
  local line bx by bh top id
  line=$(control 超文本浏览框_手动采集)
  [[ -n "$line" ]] || return 1
  IFS=$'\t' read -r _ _ bx by _ bh _ <<<"$line"
  id=$(xdotool search --name "^$cloud\$" 2>/dev/null | head -n1)
  [[ -n "$id" ]] && xdotool windowactivate --sync "$id" 2>/dev/null
  sleep 0.5
  top=$(import -window root -crop "100x$((bh - 80))+$((bx + 40))+$((by + 80))" +repage -depth 8 txt:- |
    awk -F'[,: ]+' '/#E4393C/ { red[$2]++ } END {
      for (y = 0; y < 2000; y++) if (red[y] >= 90) { print y; exit } }')
  [[ -n "$top" ]] || return 1
  xdotool mousemove $((bx + 90)) $((by + 80 + top + 12)) click 1
}
collected() { grep -q 'request collect.vendor.test /view-1001-1.html' "$marketplace_log"; }
# The page draws a moment after it arrived.
click_collect() { within 15 collect_link && within 10 collected; }
check "one click on a pick's 一键群发 fetches its offers" click_collect
sleep 1
shoot "$out/shots/cloud-picks.png" "$cloud"
# Closing the window shows "自动群发", where the pending list is.
id=$(xdotool search --name "^$cloud\$" 2>/dev/null | head -n1)
[[ -n "$id" ]] && xdotool windowactivate --sync "$id" key --clearmodifiers alt+F4 2>/dev/null
picks_queued() { (($(pending_from 手动采集) == 3)); }
check "its three offers join the pending list as 手动采集 rows" within 10 picks_queued

shots_ok() {
  local f
  for f in login page-0 page-1 page-2 page-3 page-4 page-5 chat cloud-picks; do
    [[ -s "$out/shots/$f.png" ]] || return 1
  done
}
check "a picture of the login window, all six pages, a chat and the cloud picks" shots_ok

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

# --- the updater ------------------------------------------------------------------
# A copy of the program folder in the sandbox (never the build tree) meets an
# update page that names the next version, signed with a key of this run.
# Asked, it fetches the updater renewer, which downloads the new program,
# checks both signatures, puts the new program in the old one's place and
# starts it. The new program is this build with a line appended (which the
# loader ignores), so that the replacement shows; it then asks again, the
# page still naming a version other than its own, and goes on when declined.
version=$("$demo_bin/app/velmora" --version | awk '{ print $NF }')
newer=$(awk -F. -v OFS=. '{ $NF = $NF + 1; print }' <<<"$version")
folder="$out/work/program"
release="$out/work/release"
mkdir -p "$folder" "$release"
cp "$demo_bin/app/velmora" "$demo_bin/app/velmora-web-helper" "$folder/"
build_sum=$(sha256sum <"$demo_bin/app/velmora")
build_files=$(ls -A "$demo_bin/app")
{ cat "$demo_bin/app/velmora"; printf '\nVelmora助手 %s\n' "$newer"; } >"$release/velmora"
openssl genpkey -algorithm ed25519 -out "$release/key.pem" 2>/dev/null
demo_spawn "$out/work/update-host.log" "$demo_bin/tools/fake_marketplace/fake_update_host" \
  --version "$newer" --program "$release/velmora" --updater "$demo_bin/updater/renewer" \
  --key "$release/key.pem"
update_host_up() { grep -q '^connect_to=' "$out/work/update-host.log"; }
within 20 update_host_up
update_home="$out/work/update-home"
mkdir -p "$update_home"
route=$(sed -n 's/^connect_to=//p' "$out/work/update-host.log")
{
  sed "s|${route%%:127.0.0.1:*}:127.0.0.1:[0-9]*|$route|" "$out/home/velmora.ini"
  echo "UpdatePublicKey=$(tools/sign-release pubkey "$release/key.pem")"
} >"$update_home/velmora.ini"
# The question comes before the window (and the control map): it is found
# by its title and answered with its keys, "y" for 是(Y), "n" for 否(N).
demo_program_file="$folder/velmora" demo_run_program "$update_home" \
  >"$out/work/update-velmora.log" 2>&1
old_program=$demo_program
question_of() {
  [[ -n "$1" ]] && xdotool search --onlyvisible --pid "$1" --name '^升级提示$' 2>/dev/null | head -n1
}
asks_to_update() { [[ -n "$(question_of "$old_program")" ]]; }
check "the update page names $newer: 升级提示 asks 发现新版本，是否立即升级？" within 60 asks_to_update
answer() {  # answer PID FILE KEY: pictures the question of PID, then presses KEY
  local id
  id=$(question_of "$1")
  [[ -n "$id" ]] || return 1
  xdotool windowactivate --sync "$id" 2>/dev/null
  sleep 0.5
  import -window "$id" "$2" 2>/dev/null
  xdotool key "$3"
}
answer "$old_program" "$out/shots/update-question.png" y
# The updater's window shows while it downloads.
updater_pictured() {
  local id
  id=$(xdotool search --onlyvisible --name '^软件更新$' 2>/dev/null | head -n1)
  [[ -n "$id" ]] && import -window "$id" "$out/shots/updater.png" 2>/dev/null &&
    [[ -s "$out/shots/updater.png" ]]
}
within 30 updater_pictured
# The new program: another process of the sandbox's program file.
new_program=""
restarted() {
  local exe pid
  while read -r exe; do
    pid=${exe#/proc/}
    pid=${pid%/exe}
    if [[ "$pid" != "$old_program" ]]; then
      new_program=$pid
      return 0
    fi
  done < <(find /proc -maxdepth 2 -name exe -lname "$folder/velmora" 2>/dev/null)
  return 1
}
check "the new program starts from the sandbox's program folder" within 90 restarted
renewer_fetched() { [[ -x "$folder/renewer" ]] && cmp -s "$folder/renewer" "$demo_bin/updater/renewer"; }
check "renewer was fetched and its signature passed" renewer_fetched
replaced() {
  cmp -s "$folder/velmora" "$release/velmora" && cmp -s "$folder/Velmora助手v$newer" "$release/velmora"
}
check "the new program passed its signature and took the old one's place" replaced
asked_again() { [[ -n "$(question_of "$new_program")" ]]; }
check "the new program runs its start-up (it asks again: the page names $newer)" within 60 asked_again
answer "$new_program" "$out/shots/update-restarted.png" n
new_window() {
  [[ -n "$new_program" ]] &&
    xdotool search --onlyvisible --pid "$new_program" --name '^Velmora助手$' 2>/dev/null | grep -q .
}
check "declined, the new program opens its main window" within 60 new_window
build_untouched() {
  [[ "$(sha256sum <"$demo_bin/app/velmora")" == "$build_sum" && "$(ls -A "$demo_bin/app")" == "$build_files" ]]
}
check "the build tree is left alone" build_untouched
update_shots() {
  local f
  for f in update-question updater update-restarted; do
    [[ -s "$out/shots/$f.png" ]] || return 1
  done
}
check "a picture of the update question, the updater and the new program's start" update_shots
# As run.sh does when the program ends: nothing the sandbox started is left,
# wherever it went (the QQ windows opened from shortcuts, the robot hosts).
all_ended() {
  demo_stop
  [[ -z "$(demo_marked)" ]]
}
check "ending the demo ends every process it started" all_ended

echo "screenshots: $out/shots ($((SECONDS - started_at)) seconds)"
echo "$passed passed, $failed failed"
((failed == 0))
