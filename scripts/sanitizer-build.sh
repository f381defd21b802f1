# Sourced by scripts/sanitize.sh and scripts/fuzz.sh: configure_sanitizer_build KIND BUILD_DIR
# configures an instrumented build (asan: AddressSanitizer+UndefinedBehaviorSanitizer; tsan:
# ThreadSanitizer) in BUILD_DIR.
#
# clang at -O1 with line tables only: about a third of GCC's -O2 -g time for the instrumented build,
# and the reports still name file and line. The asan build also carries the fuzzer's coverage
# instrumentation and builds the fuzz targets, so that the fuzz run reuses its objects instead of
# compiling the libraries a third time. DIMCORE_SANITIZE_CC / DIMCORE_SANITIZE_CXX name other
# compilers (the fuzz targets need clang).
configure_sanitizer_build() {
  local kind=$1 build=$2 flags extra=()
  local cc=${DIMCORE_SANITIZE_CC:-clang-14} cxx=${DIMCORE_SANITIZE_CXX:-clang++-14}
  case "$kind" in
    asan)
      flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
      if [[ $cxx == clang* ]]; then
        flags+=" -fsanitize=fuzzer-no-link"
        extra+=(-DDIMCORE_BUILD_FUZZ=ON)
      fi
      ;;
    tsan) flags="-fsanitize=thread -fno-omit-frame-pointer" ;;
    *) echo "unknown sanitizer: $kind" >&2; return 2 ;;
  esac
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
    -DDIMCORE_BUILD_BENCH=OFF -DDIMCORE_REALSENSE_API_CHECK=OFF "${extra[@]}" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null
}
