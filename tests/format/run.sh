#!/usr/bin/env bash
# Every C++ file of the project is in the one style that .clang-format describes. A file out of
# style is named with the lines clang-format would change; `clang-format -i FILE` mends it.
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$repo"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
    mapfile -t files < <(find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
fi
clang-format --version
clang-format --dry-run --Werror "${files[@]}"
echo "${#files[@]} files in style"
