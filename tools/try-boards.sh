#!/usr/bin/env bash
# Trying the acquisition software on simulated boards: sets up an
# installation of its own in a folder (its registry, installation folder
# with camera files and FPGA images, Windows folder), runs VyraBoot on a
# simulated 2874 and 2852, lists the interface and camera files it left and
# snaps one image of the 2852 through the driver interface library into a
# grey-map file (.pgm) that image viewers open.
#
#   tools/try-boards.sh [FOLDER]
#
# FOLDER (made when missing) holds everything; by default a new temporary
# folder, named at the start. Nothing outside it is changed: the programs
# read their registry, installation and Windows folder from KX_REGISTRY_ROOT,
# the registry's QVVYRAPATH and KX_WINDOWS_DIR, which are set here.
# The programs are built in build/ as tools/run.sh builds kxrun (VyraBoot,
# the camera file library and vyratry only); with KX_BUILD_DIR set they are
# taken from that build folder as they are (the test does so).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ -n "${KX_BUILD_DIR:-}" ]; then
  build=$KX_BUILD_DIR
else
  cd "$top"
  tools/install-deps.sh
  echo "try-boards: building VyraBoot, vyracam and vyratry in build/"
  mkdir -p build
  if ! cmake --preset plain -DKX_TESTS=OFF -DKX_BENCH=OFF >build/configure.log 2>&1; then
    cat build/configure.log
    exit 1
  fi
  cmake --build --preset plain --target VyraBoot vyracam vyratry
  build=$top/build
fi
# Through the emulator where this machine cannot run 32-bit programs itself.
emulator=$(sed -n 's/^KX_QEMU_I386:FILEPATH=//p' "$build/CMakeCache.txt")
run() { $emulator "$@"; }
vyratry=$build/acquisition/tryout/vyratry

try=${1:-$(mktemp -d "${TMPDIR:-/tmp}/try-boards.XXXXXX")}
mkdir -p "$try"
try=$(cd "$try" && pwd)
echo "try-boards: the installation is in $try"
export KX_REGISTRY_ROOT=$try/registry KX_IPC_DIR=$try/ipc KX_WINDOWS_DIR=$try/WINDOWS
unset QVVYRAPATH
mkdir -p -m 700 "$KX_IPC_DIR"
mkdir -p "$try/QVVYRA/DATA" "$try/QVVYRA/BIN" "$try/WINDOWS" "$try/program"

# 1. The product's registry key: its current version (under which the
#    boards' interface names are kept) and the installation folder.
product='SOFTWARE\Quorvan\QV-VYRA for Windows 95/NT'
run "$vyratry" set-value "$product" CurrentVersion 3.0
run "$vyratry" set-value "$product" QVVYRAPATH "$try/QVVYRA"

# 2. Camera files in the DATA folder: the standard RS-170 camera the analog
#    boards' files name, and a camera of the 2874's written as text.
run "$vyratry" camera-file rs170.icd
cat >"$try/QVVYRA/DATA/cam2874.icd" <<'CAMERA'
CameraFile (4.20) {
   Type (Digital)
   Manufacturer (Example)
   Model (Area640)
   InterfaceInfo (2874) {
      BitDepth (8)
      ScanType (Area)
      MaxImageSize (640, 480)
      AcquisitionWindow (0, 0, 640, 480)
   }
}
CAMERA

# 3. The FPGA images in the BIN folder.
run "$vyratry" fpga-images "$try/QVVYRA/BIN"

# 4. VyraBoot from a program folder as an installation has it: the program
#    and the camera file library under its platform name.
cp "$build/boot/VyraBoot" "$try/program/VyraBoot"
cp "$build/camerafiles/libvyracam.so" "$try/program/vyracam.dll"
machine="driver;library;board=2874/3/2874A1;board=2852/2/2852B2"
echo "try-boards: VyraBoot on $machine"
KX_MACHINE=$machine run "$try/program/VyraBoot"

# 5. What it left: an interface file per board beside the camera files, and
#    the boards' last interfaces.
echo "try-boards: interface and camera files in $try/QVVYRA/DATA:"
ls -l "$try/QVVYRA/DATA"
echo "try-boards: $try/WINDOWS/vyraconfig.ini:"
cat "$try/WINDOWS/vyraconfig.ini"

# 6. One image of the 2852 (interface "img1", the second board) through the
#    driver interface library.
KX_MACHINE=$machine run "$vyratry" snap img1 "$try/img1.pgm"
echo "try-boards: open $try/img1.pgm with an image viewer; remove $try to start afresh"
