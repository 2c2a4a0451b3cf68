#!/bin/bash
# Builds the Debian package build/packages/vellum_<version>_<arch>.deb from
# the install rules (CPack). Its Depends come from the binaries themselves
# (dpkg-shlibdeps), plus the Qt display plugins and the layout's font, so that
#   sudo apt install ./build/packages/vellum_*.deb
# installs everything the program needs on a clean Debian machine.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh"
cd "$root/build"
cpack -G DEB
