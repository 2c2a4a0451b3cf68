#!/bin/bash
# Speed and memory of a run, beside rsync and diff on the same trees.
#
#   bench/run/bench.sh [--million]
#
# Builds (Release), makes two identical trees of 100,000 files in 1,000
# folders (0 to 4 KiB, times kept) under /tmp/vellum-bench, and prints the
# best of three wall times of: rsync -rn, the window (time and size), diff -rq,
# the window with contents, vellum-check with and without contents; for the
# window both the whole process (start and build of the window included) and
# the run alone, from the click on the start button to its end; then the
# abort latency. --million adds the peak memory of a run over 1,000,000 files.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work=/tmp/vellum-bench
command -v rsync >/dev/null && [ -x /usr/bin/time ] || { apt-get update -qq && apt-get install -y -qq rsync time >/dev/null; }
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build-bench" --target vellum_bench_run vellum-check -j"$(nproc)" >/dev/null
bench="$root/build-bench/bench/run/vellum_bench_run"
check="$root/build-bench/cli/vellum-check"
export QT_QPA_PLATFORM=offscreen

python3 "$root/bench/run/make_trees.py" "$work/100k" 100000 1000
src="$work/100k/src" dst="$work/100k/dst"

best() {  # best wall time in seconds of three runs of a command
    local b=999999
    for _ in 1 2 3; do
        local s e
        s=$(date +%s.%N); "$@" >/dev/null 2>&1 || true; e=$(date +%s.%N)
        b=$(echo "$b $s $e" | awk '{t=$3-$2; print (t<$1)?t:$1}')
    done
    echo "$b"
}

bestrun() {  # best wall time of three runs of the window, from click to end
    for _ in 1 2 3; do "$bench" "$@" 2>/dev/null | sed -n 's/.* wall=\([0-9.]*\)s.*/\1/p'; done |
        sort -n | head -1
}

"$bench" "$src" "$dst" >/dev/null  # warm the page cache
t_rsync=$(best rsync -rn "$src/" "$dst/")
t_diff=$(best diff -rq "$src" "$dst")
t_check=$(best "$check" "$src" "$dst")
t_checkc=$(best "$check" --contents "$src" "$dst")
echo "window, time and size:  $("$bench" "$src" "$dst")"
echo "window, with contents:  $("$bench" "$src" "$dst" --contents)"
echo "window, abort at 300ms: $("$bench" "$src" "$dst" --contents --abort-after 300)"
t_win=$(best "$bench" "$src" "$dst")
t_winc=$(best "$bench" "$src" "$dst" --contents)
r_win=$(bestrun "$src" "$dst")
r_winc=$(bestrun "$src" "$dst" --contents)
printf '%-34s %8.3f s\n' "rsync -rn" "$t_rsync" "window (time, size)" "$t_win" \
    "  of it the run, click to end" "$r_win" "  of it the run, with contents" "$r_winc" \
    "vellum-check (time, size)" "$t_check" "diff -rq" "$t_diff" \
    "window (contents)" "$t_winc" "vellum-check --contents" "$t_checkc"
awk -v a="$t_win" -v b="$t_rsync" -v c="$t_winc" -v d="$t_diff" -v e="$t_check" -v f="$t_checkc" \
    -v g="$r_win" -v h="$r_winc" \
    'BEGIN { printf "process: window/rsync %.2f  window/diff %.2f  check/rsync %.2f  check/diff %.2f\n", a/b, c/d, e/b, f/d;
             printf "run only: window/rsync %.2f  window/diff %.2f (limit 1.5)\n", g/b, h/d }'

if [[ "${1:-}" == "--million" ]]; then
    python3 "$root/bench/run/make_trees.py" "$work/1m" 1000000 1000
    echo "window, 1,000,000 files: $("$bench" "$work/1m/src" "$work/1m/dst")"
    /usr/bin/time -f "vellum-check, 1,000,000 files: peak %M KiB, %e s" "$check" "$work/1m/src" "$work/1m/dst" >/dev/null || true
fi
