#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian and the desktop and
# AppStream validators, unpacks it into a temporary root and runs the
# programs from there. Ends with "N passed, M failed"; exits non-zero when
# anything failed.
#
#   scripts/package-check.sh      PACKAGE_PRESET=release packages that build
set -uo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh || exit 1
preset=${PACKAGE_PRESET:-package}

passed=0 failed=0
pass() { echo "PASS: $*"; passed=$((passed + 1)); }
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }
finish() {
  echo "$passed passed, $failed failed"
  [[ $failed -eq 0 ]]
  exit $?
}

version=$(sed -n 's/^project(Velmora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=build/$preset/velmora_${version}_amd64.deb
# A package left by an earlier build must not pass for this one.
rm -f "$deb"
if ! { cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" --target package; }; then
  fail "the package builds"
  finish
fi
if [[ -f $deb ]]; then pass "the package builds: $deb"; else fail "no $deb"; finish; fi

# lintian: no errors; every warning must be one packaging/README.md explains.
lintian_out=$(lintian --tag-display-limit 0 "$deb" 2>&1)
lintian_status=$?
echo "$lintian_out" | grep -v '^running with root privileges' | sed 's/^/  lintian: /'
if [[ $lintian_status -ne 0 ]] || grep -q '^E:' <<<"$lintian_out"; then
  fail "lintian reports errors (exit $lintian_status)"
else
  pass "lintian: no errors"
fi
unexplained=()
while read -r tag; do
  grep -qF "| \`$tag\` |" packaging/README.md || unexplained+=("$tag")
done < <(sed -n 's/^W: [^:]*: \([a-z0-9-]*\).*/\1/p' <<<"$lintian_out" | sort -u)
if ((${#unexplained[@]} == 0)); then
  pass "every lintian warning is explained in packaging/README.md"
else
  fail "lintian warnings not explained in packaging/README.md: ${unexplained[*]}"
fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
if dpkg-deb -x "$deb" "$root"; then pass "dpkg-deb -x"; else fail "dpkg-deb -x"; finish; fi

depends=$(dpkg-deb -f "$deb" Depends)
for dep in libjs-chart.js libqt6core6 libcurl4; do
  if [[ $depends == *"$dep"* ]]; then pass "Depends names $dep"; else fail "Depends lacks $dep: $depends"; fi
done

desktop=$root/usr/share/applications/velmora.desktop
if out=$(desktop-file-validate "$desktop" 2>&1) && [[ -z $out ]]; then
  pass "desktop-file-validate"
else
  fail "desktop-file-validate: $out"
fi
if out=$(appstreamcli validate --no-net "$root"/usr/share/metainfo/com.velmora.Velmora.metainfo.xml 2>&1); then
  pass "appstreamcli validate"
else
  fail "appstreamcli validate: $out"
fi

for f in usr/bin/velmora usr/bin/velmora-service usr/bin/velmora-convert \
  usr/libexec/velmora/renewer usr/libexec/velmora/velmora-xls-reader \
  usr/libexec/velmora/velmora-web-helper usr/libexec/velmora/velmora-login-helper \
  usr/lib/velmora/com.velmora.zoveza.so usr/lib/systemd/user/velmora.service \
  usr/share/icons/hicolor/scalable/apps/velmora.svg usr/share/icons/hicolor/256x256/apps/velmora.png \
  usr/share/man/man1/velmora.1.gz usr/share/man/man1/velmora-service.1.gz \
  usr/share/man/man1/velmora-convert.1.gz \
  usr/share/doc/velmora/copyright usr/share/doc/velmora/changelog.gz \
  "usr/share/doc/velmora/使用说明.md"; do
  if [[ -e $root/$f ]]; then pass "holds /$f"; else fail "lacks /$f"; fi
done

# The programs find their helpers beside their own executable, following the
# /usr/bin link: the link must lead into the helpers' folder, relatively, so
# that it holds in the unpacked root as on the installed system.
for program in velmora velmora-service velmora-convert; do
  folder=$(dirname "$(readlink -f "$root/usr/bin/$program")")
  if [[ $folder == "$root/usr/libexec/velmora" ]]; then
    pass "/usr/bin/$program leads into /usr/libexec/velmora"
  else
    fail "/usr/bin/$program leads to $folder"
  fi
done

# The unit starts the installed service, not the build's prefix.
unit=$root/usr/lib/systemd/user/velmora.service
if grep -qx 'ExecStart=/usr/bin/velmora-service --home %h/.local/share/velmora' "$unit" 2>/dev/null; then
  pass "the user unit starts /usr/bin/velmora-service"
else
  fail "the user unit's ExecStart: $(grep '^ExecStart' "$unit" 2>&1)"
fi

run() {
  local what=$1
  shift
  if out=$("$@" 2>&1); then pass "$what: ${out%%$'\n'*}"; else fail "$what: $out"; fi
}
# No display: the programs must answer these without one.
export -n DISPLAY WAYLAND_DISPLAY
run "velmora --version" "$root/usr/bin/velmora" --version
[[ ${out:-} == *"$version"* ]] || fail "velmora --version does not name $version"
run "velmora-service --version" "$root/usr/bin/velmora-service" --version
[[ ${out:-} == *"$version"* ]] || fail "velmora-service --version does not name $version"
run "velmora-convert --help" "$root/usr/bin/velmora-convert" --help
finish
