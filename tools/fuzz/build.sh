#!/usr/bin/env bash
# build.sh [BUILD_DIR] - builds the fuzz targets with clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer into BUILD_DIR/fuzz
# (default build-fuzz/). Every undefined-behaviour report stops the target.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/deps.sh"
ensure_packages "${BUILD_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
build=${1:-$root/build-fuzz}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER=clang++ -DNV_FUZZ=ON -DNV_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS="-g -fsanitize=fuzzer-no-link -fno-sanitize-recover=all" >/dev/null
cmake --build "$build" -j "${NV_JOBS:-4}" --target fuzz_all
