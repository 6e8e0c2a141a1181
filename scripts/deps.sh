# deps.sh - sourced by the other scripts: installs Debian packages that are missing.
# Usage: ensure_packages NAME...
ensure_packages() {
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
}

# What the default build compiles: the programs, the tools, and the tests with the
# independent references they link (liberfa, the JPL ephemeris reader).
BUILD_PACKAGES=(g++ cmake make libgtest-dev libgmock-dev libbenchmark-dev liberfa-dev libpluto-jpl-eph-dev)
# What running the tests needs besides the build: reference programs and Python checks.
TEST_PACKAGES=(liberfa-dev pluto-jpl-eph libpluto-jpl-eph-dev python3-numpy python3-scipy python3-erfa python3-astropy python3-casacore casacore-data-jpl-de405)
# What making the data directory needs.
DATA_PACKAGES=(casacore-data-jpl-de405 python3-casacore python3-astropy python3-erfa tzdata kstars-data)
# What building and running the fuzz targets needs (scripts/fuzz.sh, tools/fuzz/build.sh).
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
