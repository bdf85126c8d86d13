#!/usr/bin/env bash
# Installs what is missing, builds Kavirel for Linux and Windows, and runs every test:
# the core's unit tests, the Qt front end in process, the real program on Xvfb, the INI
# functions against Wine's, the Windows build under Wine, and the fuzzers. Every build
# treats warnings as errors.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"

bash "$repo/scripts/setup.sh"
cd "$repo"
cmake --preset linux -DKAVIREL_WERROR=ON >/dev/null
cmake --build --preset linux
cmake --preset windows -DKAVIREL_WERROR=ON >/dev/null
cmake --build --preset windows
ctest --preset linux "$@"
# The core's tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
cmake --preset linux-asan -DKAVIREL_WERROR=ON >/dev/null
cmake --build --preset linux-asan
ctest --preset linux-asan
# The libFuzzer targets, built with clang, 30 s each from the corpora in tests/fuzz/corpus.
cmake --preset linux-fuzz -DKAVIREL_WERROR=ON >/dev/null
cmake --build --preset linux-fuzz
ctest --preset linux-fuzz
