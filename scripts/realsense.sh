#!/usr/bin/env bash
# Builds the station against the camera maker's library (librealsense2) and runs what depends on
# it: the camera conformance suite, the camera set-up and the whole station on the library's own
# software device (tests labelled "realsense"), then the package dimcore-realsense.
#   scripts/realsense.sh [extra ctest arguments]
# The library is looked for in $DIMCORE_REALSENSE_SDK, else in ../shared/librealsense2 beside the
# checkout (a build of it for this machine, with include/ and lib/cmake/realsense2/); an installed
# library is named by its CMake package folder instead, e.g.
# DIMCORE_REALSENSE_CMAKE_DIR=/usr/lib/cmake/realsense2. Without one this step is skipped with one
# line. The build goes to build-realsense ($DIMCORE_REALSENSE_BUILD_DIR),
# the package to out/ ($DIMCORE_PACKAGE_DIR).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
sdk=${DIMCORE_REALSENSE_SDK:-"$here/../shared/librealsense2"}
build=${DIMCORE_REALSENSE_BUILD_DIR:-"$here/build-realsense"}
out=${DIMCORE_PACKAGE_DIR:-"$here/out"}
cmake_dir=${DIMCORE_REALSENSE_CMAKE_DIR:-"$sdk/lib/cmake/realsense2"}
if [ ! -d "$cmake_dir" ]; then
  echo "realsense: skipped, no librealsense2 at $cmake_dir"
  exit 0
fi
cmake_dir=$(cd "$cmake_dir" && pwd)
started=$SECONDS
step() { echo "realsense: $* ($((SECONDS - started)) s)"; }

DIMCORE_CMAKE_ARGS="-Drealsense2_DIR=$cmake_dir -DDIMCORE_WITH_REALSENSE=ON" \
  "$here/scripts/setup.sh" "$build"
step "built against $cmake_dir"

export DIMCORE_POWEROFF_COMMAND=${DIMCORE_POWEROFF_COMMAND:-"echo power-off suppressed by the test run"}
(cd "$build" && ctest --output-on-failure --timeout 600 -j "$(nproc)" -L realsense "$@")
step "tests passed"

mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
deb=$(ls "$out"/dimcore-realsense_*.deb)
echo "realsense: $deb"
dpkg-deb --field "$deb" Package Version Architecture Depends | sed 's/^/  /'
# What the package must hold: the station built with the backend, the recorder, and the diversion
# of the plain station; and the station needs the library by its soname, not by a build path.
contents=$(dpkg-deb --contents "$deb")
for file in ./usr/bin/dimcore ./usr/bin/dimcore-record; do
  grep -q " $file\$" <<<"$contents" || { echo "realsense: $file missing from $deb" >&2; exit 1; }
done
dpkg-deb --field "$deb" Depends | grep -q "librealsense2 (>= " ||
  { echo "realsense: $deb does not depend on librealsense2" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb --extract "$deb" "$scratch"
dpkg-deb --control "$deb" "$scratch/DEBIAN"
readelf --dynamic "$scratch/usr/bin/dimcore" | grep -q 'NEEDED.*\[librealsense2\.so' ||
  { echo "realsense: the packaged station does not link librealsense2" >&2; exit 1; }
if readelf --dynamic "$scratch/usr/bin/dimcore" | grep -Eq 'R(UN)?PATH'; then
  echo "realsense: the packaged station keeps a run path of the build" >&2
  exit 1
fi
grep -q "dpkg-divert" "$scratch/DEBIAN/preinst" ||
  { echo "realsense: the package does not divert the plain station" >&2; exit 1; }
step "package checked"
