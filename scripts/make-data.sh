#!/usr/bin/env bash
# make-data.sh [DIR] - makes the data directory (default build/data) from real public
# data in Debian packages and the project's own generators. Idempotent: a file that
# exists and is newer than its inputs is kept.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
dir=${1:-$root/build/data}
mkdir -p "$dir"
ensure_packages "${DATA_PACKAGES[@]}"
for step in "$root"/scripts/data/*.sh; do
  [ -e "$step" ] || continue
  bash "$step" "$dir" "$root"
done
echo "Data directory ready: $dir"
