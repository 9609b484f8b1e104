#!/usr/bin/env bash
# Installs the packages the build needs on a Debian machine. Quick when they
# are already there.
set -euo pipefail

# libx11-dev:i386 carries the X11 presenter of the window server; xvfb gives
# its tests (and kxrun's) a private X server; locales holds the locale
# sources and localedef, from which the tests build a locale with a decimal
# comma. libstb-dev's header-only stb_truetype renders the font files of
# fonts-liberation2 and fonts-dejavu-core in the font back end, and its
# stb_image_write encodes the image export libraries (kxjpeg, kxpng).
# libpixman-1-dev:i386 is the yardstick of the drawing benchmark and
# libtiff-dev:i386 that of the image writers' benchmark. clang
# makes the optimized build of CI (.ci/run) with its thread-safety analysis,
# with g++-multilib's 32-bit libraries. python3 runs the layering check (tools/check-layers). lld
# links every program (see cmake/kx.cmake).
packages=(cmake ninja-build g++ g++-multilib clang lld qemu-user-static googletest ccache python3
          libbenchmark-dev:i386 libx11-dev:i386 libpixman-1-dev:i386 libtiff-dev:i386 xvfb locales
          libstb-dev fonts-liberation2 fonts-dejavu-core)

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# Installing needs root: as another user the commands go through sudo.
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
# The 32-bit benchmark and X11 libraries come from the i386 side of the archive.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
