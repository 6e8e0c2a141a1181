# deps.sh - sourced by the other scripts: installs Debian packages that are missing, and runs
# the package tools for the data step.

# apt_run CMD ARGS... - runs a package tool as root (through sudo for another user) under
# the C locale, so that its messages read the same everywhere (a German "apt-cache policy"
# says "Installationskandidat:", not "Candidate:"). The tool's output, standard output and
# error together, is left in APT_OUT; returns its exit status. While another package run
# holds the package lock (a new machine's automatic upgrades in its first minutes), says so
# and tries again every 10 s for at most NV_APT_LOCK_WAIT seconds (default 600); a lock
# still held then is said plainly, with the tool's own message, and APT_LOCKED set to 1.
apt_run() {
  local wait=${NV_APT_LOCK_WAIT:-600} waited=0 step st sudo=""
  local lock_said='Could not get lock|Unable to lock|Unable to acquire the dpkg frontend lock'
  APT_OUT=""
  APT_LOCKED=0
  if ! [[ $wait =~ ^[0-9]+$ ]]; then
    echo "NV_APT_LOCK_WAIT=$wait: not a whole number of seconds" >&2
    return 2
  fi
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  while :; do
    st=0
    APT_OUT=$($sudo env -u LANGUAGE LC_ALL=C DEBIAN_FRONTEND=noninteractive "$@" 2>&1) || st=$?
    if [ "$st" -eq 0 ] || ! grep -qE "$lock_said" <<<"$APT_OUT"; then
      [ "$waited" -eq 0 ] || echo "$1: the package lock was freed after ${waited} s" >&2
      return "$st"
    fi
    if [ "$waited" -ge "$wait" ]; then
      APT_LOCKED=1
      echo "$1: the package lock is still held after ${waited} s (NV_APT_LOCK_WAIT=$wait): giving up" \
           "($(grep -m1 -E "$lock_said" <<<"$APT_OUT"))" >&2
      return "$st"
    fi
    if [ "$waited" -eq 0 ]; then
      echo "$1: another package run holds the package lock ($(grep -m1 -E "$lock_said" <<<"$APT_OUT"));" \
           "waiting for it, at most ${wait} s (NV_APT_LOCK_WAIT)" >&2
    fi
    step=$((wait - waited < 10 ? wait - waited : 10))
    sleep "$step"
    waited=$((waited + step))
  done
}

# Usage: ensure_packages NAME...
ensure_packages() {
  local missing=() p
  for p in "$@"; do
    if ! LC_ALL=C dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    if ! apt_run apt-get update -qq; then
      [ -z "$APT_OUT" ] || printf '%s\n' "$APT_OUT" >&2
      return 1
    fi
    [ -z "$APT_OUT" ] || printf '%s\n' "$APT_OUT" >&2
    if ! apt_run apt-get install -y -qq "${missing[@]}"; then
      [ -z "$APT_OUT" ] || printf '%s\n' "$APT_OUT" >&2
      return 1
    fi
    grep -E '^(W|E):' <<<"$APT_OUT" >&2 || true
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
