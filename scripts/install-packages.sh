#!/usr/bin/env bash
# install-packages.sh - run by root once: installs every Debian package the scripts need (the
# lists of deps.sh: the build, the tests, the data step, the fuzz targets) and makes the
# locales the tests run under, so that an ordinary user without sudo can then run every
# script. Installs only what is missing and says nothing when nothing is; builds nothing and
# runs none of the project's programs.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  echo "install-packages.sh: installs Debian packages, which only root may do (you are" \
       "$(id -nu)): run it as root, or have the machine's administrator run it" >&2
  exit 1
fi
. "$(dirname -- "$0")/deps.sh"
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${DATA_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
ensure_locales "${TEST_LOCALES[@]}"
