#!/usr/bin/env bash
# Installs what the station needs to build and test on Debian 12, then configures and builds it.
# Safe to run again: packages are installed only when absent, and the build is incremental.
#   scripts/setup.sh [BUILD_DIR]     (default: build)
# DIMCORE_CMAKE_ARGS adds words to the configure step (scripts/realsense.sh names the camera library).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}

packages=(build-essential cmake ninja-build pkg-config
          mold                          # the linker (CMakeLists.txt, DIMCORE_LINKER)
          libopencv-dev nlohmann-json3-dev libtoml11-dev
          zlib1g-dev                    # checking a recording's pictures whole (camera/recording)
          libcpp-httplib-dev            # the station's page (web/)
          chromium                      # the page's browser test (tests/e2e)
          libgtest-dev libgmock-dev libbenchmark-dev
          libmosquitto-dev mosquitto     # results to a broker; the tests start a real one
          mosquitto-clients              # mosquitto_sub, to watch a station's results
          systemd                       # systemd-analyze checks the packaged service unit
          clang-14 libclang-rt-14-dev    # the fuzz targets (scripts/fuzz.sh)
          clang-format                   # the formatting check (scripts/format-check.sh)
          libusb-1.0-0 libudev1)         # what librealsense2 needs at run time (scripts/realsense.sh)

# shellcheck source=install-missing.sh
source "$here/scripts/install-missing.sh"
install_missing setup "${packages[@]}"

# shellcheck disable=SC2086 # the extra words are split on purpose
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" \
  ${DIMCORE_CMAKE_ARGS:-} >/dev/null
cmake --build "$build"
