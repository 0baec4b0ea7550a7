#!/usr/bin/env bash
# Installs everything that building, running and testing Tirva needs on a Debian 12 machine.
# Idempotent: packages that are present are left alone, and the package lists are refreshed
# only when something is missing.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake pkg-config clang-format
  clang-16 libclang-rt-16-dev llvm-16
  libgtest-dev libgmock-dev googletest
  libspdlog-dev libfmt-dev nlohmann-json3-dev
  libwebrtc-audio-processing-dev
  libasound2-dev libasound2-plugins alsa-utils
  libevdev-dev
  libcurl4-openssl-dev ca-certificates libcpp-httplib-dev openssl
  libbrotli-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-1 libicu-dev
  xvfb xauth dbus dbus-x11 x11-utils xdotool xcompmgr
  at-spi2-core libatspi2.0-dev
  espeak-ng sox shellcheck
  nodejs npm chromium
  linux-image-amd64 qemu-system-x86 busybox-static cpio udev
  dpkg-dev desktop-file-utils lintian
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# The machine image may ship its own Node.js and npm; Debian's would only replace them.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  kept=()
  for p in "${missing[@]}"; do
    case "$p" in nodejs|npm) ;; *) kept+=("$p") ;; esac
  done
  missing=("${kept[@]}")
fi

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The page's packages, pinned by the committed lock file.
if [ -f "$here/ui/package-lock.json" ]; then
  "$here/tools/page.sh" deps
fi
