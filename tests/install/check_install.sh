#!/bin/sh
# Installs the build into a temporary prefix and checks what a desktop needs:
# the program on the PATH folder with its helpers beside it, the launcher,
# its icon and the guide; then runs the installed program's --help.
# usage: check_install.sh BUILD_DIR BINDIR LIBEXECDIR LIBDIR DATADIR (relative to the prefix)
set -eu
build=$1 bindir=$2 libexecdir=$3 libdir=$4 datadir=$5
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

out=$(cmake --install "$build" --prefix "$prefix" 2>&1) || { echo "$out"; exit 1; }

program=$prefix/$bindir/velmora
[ -x "$program" ] || fail "no $bindir/velmora"
folder=$(dirname "$(readlink -f "$program")")
[ "$folder" = "$(readlink -f "$prefix/$libexecdir/velmora")" ] || fail "$bindir/velmora leads to $folder"
for helper in renewer velmora-xls-reader velmora-convert velmora-web-helper velmora-login-helper; do
  [ -x "$folder/$helper" ] || fail "no $helper beside the program"
done
[ -x "$prefix/$bindir/velmora-convert" ] || fail "no $bindir/velmora-convert"
[ -f "$prefix/$libdir/velmora/com.velmora.zoveza.so" ] || fail "no plug-in"

desktop=$prefix/$datadir/applications/velmora.desktop
if [ -f "$desktop" ]; then
  for line in 'Type=Application' 'Exec=velmora' 'Icon=velmora' 'Name=Velmora助手'; do
    grep -qxF "$line" "$desktop" || fail "launcher lacks $line"
  done
  if command -v desktop-file-validate >/dev/null 2>&1; then
    desktop-file-validate "$desktop" || fail "launcher does not validate"
  fi
else
  fail "no launcher"
fi
svg=$prefix/$datadir/icons/hicolor/scalable/apps/velmora.svg
png=$prefix/$datadir/icons/hicolor/256x256/apps/velmora.png
grep -q '<svg' "$svg" 2>/dev/null || fail "no scalable icon"
[ "$(head -c 4 "$png" 2>/dev/null | tail -c 3)" = PNG ] || fail "no 256x256 icon"
[ -s "$prefix/$datadir/doc/velmora/使用说明.md" ] || fail "no user guide"

help=$("$program" --help 2>&1) || fail "installed velmora --help failed"
for option in --home --screenshot-dir --version --help; do
  case $help in *"$option"*) ;; *) fail "--help does not describe $option" ;; esac
done
"$prefix/$bindir/velmora-convert" --help >/dev/null 2>&1 || fail "installed velmora-convert --help failed"
"$prefix/$bindir/velmora-service" --help >/dev/null 2>&1 || fail "installed velmora-service --help failed"
[ -x "$folder/velmora-service" ] || fail "no velmora-service beside the program"
unit=$prefix/lib/systemd/user/velmora.service
if [ -f "$unit" ]; then
  for line in 'Type=notify' 'ExecReload=/bin/kill -HUP $MAINPID'; do
    grep -qxF "$line" "$unit" || fail "the unit lacks $line"
  done
  grep -q "^ExecStart=.*/velmora-service --home " "$unit" || fail "the unit does not start velmora-service"
else
  fail "no user unit lib/systemd/user/velmora.service"
fi

[ "$failures" -eq 0 ] || exit 1
echo "install: ok"
