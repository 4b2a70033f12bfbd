#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian and the desktop and
# AppStream validators, unpacks it into a temporary root and runs the
# programs from there. Ends with "N passed, M failed"; exits non-zero when
# anything failed.
set -uo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

passed=0 failed=0
pass() { echo "PASS: $*"; passed=$((passed + 1)); }
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }
finish() { echo "$passed passed, $failed failed"; [[ $failed -eq 0 ]]; exit $?; }

if ! { cmake --preset package >/dev/null && cmake --build --preset package --target package; }; then
  fail "the package builds"
  finish
fi
version=$(sed -n 's/^project(Velmora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=build/package/velmora_${version}_amd64.deb
if [[ -f $deb ]]; then pass "the package builds: $deb"; else fail "no $deb"; finish; fi

# lintian: no errors; the warnings we accept are listed in packaging/README.md.
lintian_out=$(lintian --no-tag-display-limit "$deb" 2>&1)
echo "$lintian_out" | sed 's/^/  lintian: /'
if grep -q '^E:' <<<"$lintian_out"; then fail "lintian reports errors"; else pass "lintian: no errors"; fi
unexplained=0
while read -r tag; do
  [[ -z $tag ]] && continue
  grep -qF "\`$tag\`" packaging/README.md || { echo "  warning $tag is not explained in packaging/README.md"; unexplained=1; }
done < <(sed -n 's/^W: [^ ]* [^:]*: \([a-z0-9-]*\).*/\1/p' <<<"$lintian_out" | sort -u)
if [[ $unexplained -eq 0 ]]; then pass "every lintian warning is explained"; else fail "unexplained lintian warnings"; fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
if dpkg-deb -x "$deb" "$root"; then pass "dpkg-deb -x"; else fail "dpkg-deb -x"; finish; fi

depends=$(dpkg-deb -f "$deb" Depends)
for dep in libjs-chart.js libqt6core6 libcurl4; do
  if [[ $depends == *"$dep"* ]]; then pass "Depends names $dep"; else fail "Depends lacks $dep: $depends"; fi
done

desktop=$root/usr/share/applications/velmora.desktop
if desktop-file-validate "$desktop"; then pass "desktop-file-validate"; else fail "desktop-file-validate"; fi
if appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml >/dev/null; then
  pass "appstreamcli validate"
else
  fail "appstreamcli validate"
fi

for f in usr/bin/velmora usr/bin/velmora-convert \
  usr/libexec/velmora/renewer usr/libexec/velmora/velmora-xls-reader \
  usr/libexec/velmora/velmora-login-helper usr/lib/velmora/com.velmora.zoveza.so \
  usr/share/man/man1/velmora.1.gz \
  usr/share/man/man1/velmora-convert.1.gz usr/share/doc/velmora/copyright \
  "usr/share/doc/velmora/使用说明.md"; do
  if [[ -e $root/$f ]]; then pass "holds /$f"; else fail "lacks /$f"; fi
done

run() {
  local what=$1
  shift
  if out=$("$@" 2>&1); then pass "$what"; else fail "$what: $out"; fi
}
# No display: the programs must answer these without one.
export -n DISPLAY WAYLAND_DISPLAY
run "velmora --version" "$root/usr/bin/velmora" --version
run "velmora-convert --help" "$root/usr/bin/velmora-convert" --help
finish
