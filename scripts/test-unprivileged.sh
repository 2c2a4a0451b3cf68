#!/bin/bash
# Runs the built tests as the unprivileged user nobody (must be started as
# root). The build tree may lie where nobody cannot read (a clone under
# /root), and the tests write beside their programs, so they run on a copy of
# the tree in a temporary folder that nobody owns, with its own HOME and TMPDIR.
#   scripts/test-unprivileged.sh [BUILD-TREE] [ctest options...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
shift || true
user=nobody
if ! uid="$(id -u "$user" 2>/dev/null)"; then
    echo "test: SKIPPED the unprivileged run: there is no user $user" >&2
    exit 0
fi
gid="$(id -g "$user")"

work="$(mktemp -d /tmp/vellum-unprivileged.XXXXXX)"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir "$work/build" "$work/home" "$work/tmp"
# Object files, static libraries and scratch trees are not needed to run anything.
tar -C "$build" --exclude='*.o' --exclude='*.a' --exclude=./Testing --exclude=./debian -cf - . |
    tar -C "$work/build" -xf -
# ctest's and the install scripts' tables name the tree by its absolute path.
find "$work/build" -name '*.cmake' -type f -exec sed -i "s|$build|$work/build|g" {} +
chown -R "$uid:$gid" "$work/build" "$work/home" "$work/tmp"

echo "test: again as the unprivileged user $user ($uid), on a copy in $work"
cd "$work/build"
setpriv --reuid="$uid" --regid="$gid" --clear-groups --reset-env \
    env HOME="$work/home" TMPDIR="$work/tmp" USER="$user" LOGNAME="$user" \
    ctest --output-on-failure --timeout 300 -j2 "$@"
