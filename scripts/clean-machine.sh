#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Tries the package as a new user meets it: builds a minimal Debian 12 tree
# (essential packages and apt, nothing else) with mmdebstrap, installs the
# package there with apt, which has to bring everything the programs need,
# runs vellum-check --version and starts Vellum under xvfb-run, closes it as
# a logout does and shows the settings it wrote. The tree is removed at the
# end, also on failure. Needs root and the network to the Debian mirror this
# machine uses; takes a few minutes. Not part of scripts/test.sh.
#   scripts/clean-machine.sh [PACKAGE.deb]     (default: build/packages/vellum_*.deb)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

if [[ $(id -u) != 0 ]]; then
    echo "clean-machine: needs root (mmdebstrap builds the tree as root)" >&2
    exit 2
fi
if (($#)); then
    deb="$1"
else
    debs=("$root"/build/packages/vellum_*.deb)
    deb="${debs[-1]}"
fi
if [[ ! -r $deb ]]; then
    echo "clean-machine: no package at $deb; scripts/package.sh builds it" >&2
    exit 2
fi
deb="$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")"
if ! command -v mmdebstrap >/dev/null; then
    echo "clean-machine: installing mmdebstrap"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mmdebstrap >/dev/null
fi

# The mirrors this machine's apt uses, else Debian's own.
mirrors=()
for sources in /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list; do
    if [[ -s $sources ]] && grep -q '^[^#]' "$sources"; then mirrors+=("$sources"); fi
done

# What runs inside the tree, after the package is installed.
inside="$(mktemp /tmp/vellum-clean-machine.XXXXXX.sh)"
trap 'rm -f "$inside"' EXIT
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

echo "clean-machine: building a minimal Debian 12 tree and installing $(basename "$deb")"
# /dev/null as the target: mmdebstrap builds in a temporary folder and
# removes it when done, whatever the hooks say.
mmdebstrap --variant=apt --mode=root --quiet \
    --customize-hook="copy-in $deb /tmp" \
    --customize-hook="upload $inside /tmp/inside.sh" \
    --customize-hook='chroot "$1" sh /tmp/inside.sh' \
    bookworm /dev/null "${mirrors[@]}"
echo "clean-machine: the tree is removed; all went well"
