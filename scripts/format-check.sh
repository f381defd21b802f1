#!/usr/bin/env bash
# Fails when a tracked C++ source is not formatted as .clang-format says; prints what differs.
#   scripts/format-check.sh        (fix with: clang-format -i FILE...)
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format)
git ls-files -z '*.cpp' '*.h' | xargs -0 "$format" --dry-run -Werror
echo "format-check: every tracked source is formatted"
