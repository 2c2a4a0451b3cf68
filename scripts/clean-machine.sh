#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the source package as a Debian build machine does and tries the
# result as a new user meets it, each in a minimal Debian 12 tree made by
# mmdebstrap:
#  1. a build tree (essential packages, apt, build-essential) gets the
#     source package's Build-Depends and nothing else (apt-get build-dep,
#     without those only the tests need: the nocheck profile), and an
#     unprivileged user builds the binary packages there with
#     dpkg-buildpackage;
#  2. a clean tree (essential packages and apt) installs the vellum package
#     built there with apt, which has to bring everything the programs need,
#     runs vellum-check --version and starts Vellum under xvfb-run, closes
#     it as a logout does and shows the settings it wrote.
# The trees are removed at the end, also on failure. Needs root and the
# network to the Debian mirror this machine uses; takes a few minutes. Not
# part of scripts/test.sh.
#   scripts/clean-machine.sh [SOURCE.dsc]   (default: build/packages/vellum_*.dsc)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

if [[ $(id -u) != 0 ]]; then
    echo "clean-machine: needs root (mmdebstrap builds the trees as root)" >&2
    exit 2
fi
if (($#)); then
    dsc="$1"
else
    dscs=("$root"/build/packages/vellum_*.dsc)
    dsc="${dscs[-1]}"
fi
if [[ ! -r $dsc ]]; then
    echo "clean-machine: no source package at $dsc; scripts/package.sh builds it" >&2
    exit 2
fi
dsc="$(cd "$(dirname "$dsc")" && pwd)/$(basename "$dsc")"
if ! command -v mmdebstrap >/dev/null; then
    echo "clean-machine: installing mmdebstrap"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mmdebstrap >/dev/null
fi

# The mirrors this machine's apt uses, else Debian's own.
mirrors=()
for list in /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list; do
    if [[ -s $list ]] && grep -q '^[^#]' "$list"; then mirrors+=("$list"); fi
done
# As this machine's apt is told: a mirror's snapshot may be older than the
# Valid-Until of its index.
aptopts=(--aptopt='Acquire::Check-Valid-Until "false"')
# A minimal Debian 12 tree of the variant $1 (buildd: with build-essential),
# made, used by the hooks given after it, and removed: /dev/null as the
# target, mmdebstrap builds in a temporary folder and removes it when done,
# whatever the hooks say.
tree() {
    local variant="$1"
    shift
    mmdebstrap --variant="$variant" --mode=root --quiet "${aptopts[@]}" "$@" \
        bookworm /dev/null "${mirrors[@]}"
}

work="$(mktemp -d /tmp/vellum-clean-machine.XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/src" "$work/debs"
# The .dsc and the files it lists (the tarball).
cp -- "$dsc" "$work/src/"
sed -n '/^Files:/,/^[^ ]/s/^ [0-9a-f]* [0-9]* //p' "$dsc" | while read -r file; do
    cp -- "$(dirname "$dsc")/$file" "$work/src/"
done

# 1. The build, as the user nobody in a folder nobody owns: the package
# needs no root to build (Rules-Requires-Root: no).
cat >"$work/build.sh" <<'BUILD'
set -eu
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
echo "clean-machine: $(dpkg-query -W | wc -l) packages in the build tree"
dsc="$(ls /tmp/src/*.dsc)"
echo "clean-machine: \$ apt-get build-dep --build-profiles nocheck $(basename "$dsc")"
if ! apt-get build-dep -y -q --build-profiles nocheck "$dsc" >/tmp/apt.log 2>&1; then
    cat /tmp/apt.log; exit 1
fi
grep -E "newly installed" /tmp/apt.log | sed "s/^/clean-machine: apt: /"
echo "clean-machine: $(dpkg-query -W | wc -l) packages with the Build-Depends"
mkdir /tmp/build
chown nobody:nogroup /tmp/build
echo "clean-machine: \$ dpkg-buildpackage -us -uc -b -Pnocheck   (as the user nobody)"
setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env HOME=/tmp/build PATH=/usr/bin:/bin LC_ALL=C.UTF-8 DEB_BUILD_OPTIONS=nocheck sh -c '
    cd /tmp/build
    dpkg-source --extract /tmp/src/*.dsc vellum >/dev/null 2>&1
    cd vellum
    if ! dpkg-buildpackage -us -uc -b -Pnocheck >../build.log 2>&1; then
        tail -n 60 ../build.log; exit 1
    fi
    grep "^dpkg-deb: building" ../build.log | sed "s/^/clean-machine: /"'
BUILD

echo "clean-machine: building $(basename "$dsc") in a minimal Debian 12 tree with its Build-Depends"
tree buildd \
    --customize-hook='mkdir "$1/tmp/src"' \
    --customize-hook="sync-in $work/src /tmp/src" \
    --customize-hook="upload $work/build.sh /tmp/build.sh" \
    --customize-hook='chroot "$1" sh /tmp/build.sh' \
    --customize-hook="cp \"\$1\"/tmp/build/*.deb $work/debs/"
# The same source on another machine's packages: the same bytes only where
# the tree's compiler and libraries are this machine's versions.
for deb in "$work"/debs/*.deb; do
    name="$(basename "$deb")"
    if [[ ! -e $root/build/packages/$name ]]; then
        echo "clean-machine: $name built; no build/packages/$name to compare it with"
    elif cmp -s "$deb" "$root/build/packages/$name"; then
        echo "clean-machine: $name is byte for byte build/packages/$name"
    else
        echo "clean-machine: $name differs from build/packages/$name"
    fi
done
deb="$(ls "$work"/debs/vellum_*.deb)"

# 2. The package built there, installed in a clean tree; what runs inside
# it once the tree is made.
inside="$work/inside.sh"
cat >"$inside" <<'EOF'
set -eu
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
echo "clean-machine: $(dpkg-query -W | wc -l) packages in the minimal tree"
echo "clean-machine: \$ apt install ./$(basename /tmp/vellum_*.deb)"
if ! apt-get install -y -q /tmp/vellum_*.deb >/tmp/apt.log 2>&1; then
    cat /tmp/apt.log; exit 1
fi
grep -E "newly installed" /tmp/apt.log | sed "s/^/clean-machine: apt: /"
echo "clean-machine: $(dpkg-query -W | wc -l) packages with vellum and what it brought"
echo "clean-machine: vellum $(dpkg-query -W -f='${Version}' vellum) installed, its Depends: $(dpkg-query -W -f='${Depends}' vellum)"
echo "clean-machine: \$ vellum-check --version"
vellum-check --version
missing="$(ldd /usr/bin/Vellum /usr/lib/*/qt6/plugins/platforms/libqxcb.so | grep 'not found' || true)"
echo "clean-machine: libraries missing for Vellum and Qt's X11 plugin: ${missing:-none}"
# Only for trying it: a virtual display, a tool that lists its windows, and
# a user to start the window as, as a desktop does.
apt-get install -y -qq --no-install-recommends xvfb xauth x11-utils passwd >/dev/null 2>&1
useradd --create-home --shell /bin/sh tester
echo "clean-machine: \$ xvfb-run Vellum   (as the user tester)"
setpriv --reuid=tester --regid=tester --init-groups \
    env HOME=/home/tester USER=tester LOGNAME=tester PATH=/usr/bin:/bin LC_ALL=C.UTF-8 \
    xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
    Vellum 2>"$HOME/vellum.err" &
    window=$!
    tries=0
    while ! xwininfo -root -tree | grep -q "Quorbels File Compare"; do
        if ! kill -0 "$window" 2>/dev/null || [ "$tries" -ge 600 ]; then
            echo "clean-machine: Vellum showed no window"; cat "$HOME/vellum.err"; exit 1
        fi
        tries=$((tries + 1)); sleep 0.1
    done
    echo "clean-machine: window shown:$(xwininfo -root -tree | grep "Quorbels File Compare")"
    kill -TERM "$window"
    status=0; wait "$window" || status=$?
    echo "clean-machine: Vellum closed by SIGTERM, exit status $status"
    sed "s/^/clean-machine: stderr: /" "$HOME/vellum.err"
    exit "$status"'
echo "clean-machine: settings written to ~tester/.config/Vellum/Vellum.ini:"
sed 's/^/    /' /home/tester/.config/Vellum/Vellum.ini
EOF

echo "clean-machine: installing $(basename "$deb") in a minimal Debian 12 tree"
tree apt \
    --customize-hook="copy-in $deb /tmp" \
    --customize-hook="upload $inside /tmp/inside.sh" \
    --customize-hook='chroot "$1" sh /tmp/inside.sh'
echo "clean-machine: the trees are removed; all went well"
