#!/usr/bin/env bash
# Installs every Debian package that the build and the tests need. Idempotent:
# installed packages are skipped and the package lists are refreshed only when
# something is missing.
set -euo pipefail

PACKAGES=(
  # build
  cmake ninja-build pkg-config g++ clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libevent-dev  # chained buffers beside the data package benchmark
  libwslay-dev  # WebSocket frames beside the WebSocket input benchmark
  # libraries the system is built on
  libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libavformat-dev
  libx264-dev libfaad-dev libspeex-dev libsoundtouch-dev
  libjpeg62-turbo-dev zlib1g-dev libtinyxml-dev libcjson-dev libsqlite3-dev
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri libopenal-dev
  # fixtures, oracles and peers started by the tests on loopback
  ffmpeg python3 openssl coreutils curl socat netcat-openbsd
  nginx squid tinyproxy dante-server apache2-utils wrk
  python3-websockets node-ws nodejs
  libnginx-mod-rtmp nftables iproute2 libenet-dev wget
  libpng-dev libjpeg-turbo-progs python3-fonttools python3-cairo fonts-dejavu-core librsvg2-bin
  libcairo2-dev libcurl4-openssl-dev libssl-dev libexpat1-dev libjson-c-dev sqlite3
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# Servers installed for the tests must not be started as system services.
policy=/usr/sbin/policy-rc.d
made_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  made_policy=1
fi
trap '[ $made_policy -eq 1 ] && $SUDO rm -f "$policy"' EXIT

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
