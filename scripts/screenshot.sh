#!/bin/bash
# Starts Vellum on a virtual display, saves a picture of the screen and
# stops it again.
#     scripts/screenshot.sh [OUT.png [BUILD_DIR]]
# (defaults: BUILD_DIR/vellum.png, BUILD_DIR = build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${2:-$root/build}")"
out="$(realpath -m "${1:-$build/vellum.png}")"
program="$build/app/Vellum"

# The tools for the picture; installed only when missing.
need=()
command -v xvfb-run >/dev/null || need+=(xvfb xauth)
command -v xwininfo >/dev/null || need+=(x11-utils)
command -v import >/dev/null || need+=(imagemagick)
if ((${#need[@]})); then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

if [[ ! -x "$program" ]]; then
    "$root/scripts/setup.sh"
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" --target Vellum -j"$(nproc)"
fi
mkdir -p "$(dirname "$out")"

# Runs inside the virtual display: start, wait for the window, take the
# picture, end the program. (xvfb-run is a plain sh script, so this is passed
# as text, not as an exported function.)
shoot='
    "$0" &
    pid=$!
    for ((i = 0; i < 100; i++)); do
        xwininfo -root -tree 2>/dev/null | grep -q "\"Vellum - Quorbels File Compare\"" && break
        sleep 0.1
    done
    # Let the window paint its first frame.
    sleep 1
    import -window root "$1"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
'

# The program's settings file beside it is kept as it was.
ini="$program.ini"
backup=""
if [[ -e "$ini" ]]; then
    backup="$(mktemp)"
    cp -p "$ini" "$backup"
fi
xvfb-run -a -s "-screen 0 1024x768x24" bash -c "$shoot" "$program" "$out"
if [[ -n "$backup" ]]; then
    mv "$backup" "$ini"
else
    rm -f "$ini"
fi
echo "screenshot: $out"
