#!/bin/bash
# Installs what is missing, builds, makes the Debian packages twice from
# the source package (they must come out the same; the install tests check
# them) and runs every test. As root it runs them a second
# time as an unprivileged user, where the permission cases (a folder without
# read right, a file without write right) can fail as they do for a user;
# run as root those cases are skipped and say so. Last, the engine's and the
# checker's tests run built with the sanitizers (scripts/test-sanitizers.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
"$root/scripts/package.sh"
cd "$root/build"
status=0
ctest --output-on-failure --timeout 300 -j2 || status=$?
if [[ $(id -u) == 0 ]]; then
    echo "test: skipped as root (the permission cases run again below as an unprivileged user):"
    grep -h '^\[  SKIPPED \] .* ([0-9]* ms)$' Testing/Temporary/LastTest.log | sed 's/^/    /' || true
    "$root/scripts/test-unprivileged.sh" "$root/build" || status=$?
fi
# The engine's and the terminal checker's tests again, built with
# ThreadSanitizer and with AddressSanitizer and UndefinedBehaviorSanitizer.
"$root/scripts/test-sanitizers.sh" || status=$?
exit "$status"
