#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and fuzzes with.
# Idempotent: when everything is present it returns after one dpkg query.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libcurl4-openssl-dev libssl-dev openssl ca-certificates
  nlohmann-json3-dev libpcre2-dev libasio-dev
  libfreexl-dev libzip-dev libpugixml-dev libwebsocketpp-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev python3
  libsystemd-dev
  clang libclang-rt-14-dev
  qt6-base-dev qt6-webengine-dev libgl-dev libx11-dev libxtst-dev libxft-dev libxcb1-dev fonts-noto-cjk xauth xvfb openbox
  qt6-translations-l10n qt6-charts-dev libsqlite3-dev
  xdotool imagemagick ccache
  libjs-chart.js chromium chromium-driver python3-selenium
  dpkg-dev lintian desktop-file-utils appstream
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
