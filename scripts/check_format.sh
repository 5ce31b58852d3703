#!/usr/bin/env bash
# Fails when any tracked C++ file differs from what clang-format makes of it, and names
# the files. The fix is the README's formatting command.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || bash scripts/setup.sh test
mapfile -t files < <(git ls-files '*.h' '*.cpp')
clang-format --dry-run --Werror "${files[@]}"
echo "formatting: ${#files[@]} files clean"
