#!/bin/bash
# Speed and memory of a run, beside rsync and diff on the same trees.
#
#   bench/run/bench.sh [--warm | --cold] [--rounds N] [--million] [--big]
#   bench/run/bench.sh --manifest [--warm | --cold] [--rounds N]
#
# Builds (Release) and makes two identical trees of 100,000 files in 1,000
# folders (0 to 4 KiB, times kept) under /tmp/vellum-bench. Then, warm (page
# cache filled) and cold (page cache dropped before each run of each tool;
# needs root, says so and skips otherwise), for time and size and for
# contents: N rounds (default 5) in which the peer (rsync -rn -i, diff -rq),
# the window (the whole process, and the run alone from the click on the
# start button to its end) and vellum-check run one after the other. Prints
# the median of each tool's times and the median of the per-round ratios to
# the peer, so that a noisy machine moves both sides of a ratio alike.
# Beside them in each round runs a plain reader (vellum_bench_plain: lists,
# looks both files up and, with contents, reads both once, its folders spread
# over threads, showing nothing): what the machine can do, and how close the
# window's run and vellum-check come to it.
# The window's own figures (time per file in the first and the last tenth of
# the files, the longest stretch of its thread without serving input, peak
# memory) are those of its median run; the abort latency (click on the abort
# button to the end of the walk) is the median of N aborted runs, on the
# trees and inside one large pair of files, where vellum-check is also
# interrupted by SIGINT.
#
#   --warm, --cold  only that mode (default both)
#   --million       adds a run over 1,000,000 files: times beside rsync, peak
#                   memory of the window and of vellum-check
#   --big           adds an equal pair of files together bigger than memory,
#                   written with real data (not sparse), compared cold by cmp
#                   and vellum-check --contents with the bytes each read from
#                   the disk; the pair is removed afterwards. Slow.
#   --big-only      only that
#   --manifest      only the manifests, on the same trees: vellum-check
#                   --verify-manifest beside sha256sum -c on one manifest,
#                   and a content check with --write-manifest beside the
#                   same check without, alternating in each round
#   --busy          every tool runs beside one busy process (a checksum of
#                   an endless stream, one core's worth of work), as on a
#                   machine that is rarely idle
#   --output        adds what vellum-check's own output costs, per mode, for
#                   time and size and for contents: every file reported as
#                   JSON lines beside the same as line pairs, and the progress
#                   line on a terminal (script(1) gives it one) beside the
#                   same run with standard error to /dev/null
#   --output-only   only that, in the modes asked for
#   --both-only     only vellum-check --both beside vellum-check one way
#                   (which the other modes run too), warm and cold
# Each tool's line also says its threads (most seen at once, the main thread
# included) and its peak memory, from its median run.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work=/tmp/vellum-bench
modes="warm cold" rounds=5 million=0 big=0 abort=1 busy=0 manifest=0 output=0 peers=1 both=1
while [[ $# -gt 0 ]]; do
    case "$1" in
        --warm) modes=warm ;;
        --cold) modes=cold ;;
        --rounds) rounds="$2"; shift ;;
        --million) million=1 ;;
        --big) big=1 ;;
        --big-only) big=1 modes="" abort=0 ;;
        --busy) busy=1 ;;
        --manifest) manifest=1 ;;
        --output) output=1 ;;
        --output-only) output=1 peers=0 abort=0 both=0 ;;
        --both-only) peers=0 abort=0 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
    shift
done

command -v rsync >/dev/null && command -v cmp >/dev/null && [ -x /usr/bin/time ] ||
    { apt-get update -qq && apt-get install -y -qq rsync time diffutils >/dev/null; }
"$root/scripts/setup.sh"
mkdir -p "$work"
cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build-bench" --target vellum_bench_run vellum-check vellum_bench_plain -j"$(nproc)" >/dev/null
bench="$root/build-bench/bench/run/vellum_bench_run"
check="$root/build-bench/cli/vellum-check"
plain="$root/build-bench/bench/run/vellum_bench_plain"
export QT_QPA_PLATFORM=offscreen

can_drop=0
if [[ $(id -u) -eq 0 ]] && { sync; echo 3 >/proc/sys/vm/drop_caches; } 2>/dev/null; then
    can_drop=1
fi
drop() { sync; echo 3 >/proc/sys/vm/drop_caches; }

median() { sort -g | awk '{v[NR]=$1} END {if (NR==0) print "nan"; else if (NR%2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }

# Runs a command once: its wall time in seconds goes to $t, the start of its
# standard output to $out, the most threads seen at once to $threads (looked
# at every few milliseconds, without starting a process) and its peak
# resident memory in MiB to $peak.
t="" out="" threads=0 peak=0
exec {nap}<> <(:)  # a pipe nobody writes: a read with a timeout is a sleep without a process
timed() {
    local s e pid key value
    s=$(date +%s.%N)
    "$@" >"$work/out.txt" 2>/dev/null &
    pid=$!
    threads=0 peak=0
    while [[ -r /proc/$pid/status ]]; do
        while read -r key value _; do
            case "$key" in
                Threads:) ((value > threads)) && threads=$value ;;
                VmHWM:) ((value > peak)) && peak=$value ;;
            esac
        done 2>/dev/null </proc/$pid/status || true
        read -rt 0.003 -u "$nap" || true
    done
    wait "$pid" || true
    e=$(date +%s.%N)
    peak=$(awk -v k="$peak" 'BEGIN {printf "%.1f", k/1024}')
    out=$(head -c 4096 "$work/out.txt")
    t=$(echo "$s $e" | awk '{printf "%.4f", $2-$1}')
}

# The busy process of --busy: one core's worth of work for as long as it runs.
busy_pid=""
start_busy() { ((busy)) && { sha256sum /dev/zero >/dev/null 2>&1 & busy_pid=$!; } || true; }
stop_busy() { [[ -n $busy_pid ]] && { kill "$busy_pid" 2>/dev/null; wait "$busy_pid" 2>/dev/null; busy_pid=""; } || true; }
trap stop_busy EXIT

field() { sed -n "s/.* $1=\([0-9.]*\).*/\1/p" <<<"$2"; }

# One work (time and size, or contents) in one mode, N alternating rounds.
# With $plain_threads set, the plain reader runs in each round too, on that
# many threads: what the machine can do, without showing or ordering
# anything, beside what the window and vellum-check make of it.
plain_threads=0
compare_work() {  # mode label peer... -- window/check options
    local mode="$1" label="$2"; shift 2
    local peer=() opts=()
    while [[ "$1" != "--" ]]; do peer+=("$1"); shift; done
    shift
    opts=("$@")
    local tp=() tw=() tr=() tc=() tq=() lines=() kp=() kw=() kc=() kq=()
    for ((r = 0; r < rounds; r++)); do
        [[ $mode == cold ]] && drop
        start_busy
        timed "${peer[@]}"
        tp+=("$t") kp+=("$t $threads $peak")
        [[ $mode == cold ]] && drop
        timed "$bench" "$src" "$dst" "${opts[@]}"
        tw+=("$t") kw+=("$t $threads $peak")
        tr+=("$(field wall "$out" | tr -d s)")
        lines+=("$out")
        [[ $mode == cold ]] && drop
        timed "$check" "${opts[@]}" "$src" "$dst"
        tc+=("$t") kc+=("$t $threads $peak")
        if ((plain_threads)); then
            [[ $mode == cold ]] && drop
            timed "$plain" "$src" "$dst" "${opts[@]}" --threads "$plain_threads"
            tq+=("$t") kq+=("$t $threads $peak")
        fi
        stop_busy
    done
    local mp mw mr mc
    mp=$(printf '%s\n' "${tp[@]}" | median)
    mw=$(printf '%s\n' "${tw[@]}" | median)
    mr=$(printf '%s\n' "${tr[@]}" | median)
    mc=$(printf '%s\n' "${tc[@]}" | median)
    # median over the rounds of a tool's time over the peer's (or over
    # another tool's)
    ratio() {
        local -n times=$1 base=${2:-tp}
        for ((r = 0; r < rounds; r++)); do
            awk -v a="${times[$r]}" -v b="${base[$r]}" 'BEGIN {printf "%.4f\n", a/b}'
        done | median
    }
    local xw xr xc
    xw=$(ratio tw) xr=$(ratio tr) xc=$(ratio tc)
    # threads and peak memory of a tool's median run
    kept() {
        local -n rows=$1
        printf '%s\n' "${rows[@]}" | sort -g | awk '{v[NR]=$0} END {split(v[int((NR+1)/2)], f, " "); printf "%d threads, peak %.1f MiB", f[2], f[3]}'
    }
    printf '%-28s %-14s %8.3f s         %s\n' "$mode, $label" "${peer[0]}" "$mp" "$(kept kp)"
    printf '%-28s %-14s %8.3f s  %5.2fx  %s\n' "" "window, whole" "$mw" "$xw" "$(kept kw)" \
        "" "window, run" "$mr" "$xr" "" "" "vellum-check" "$mc" "$xc" "$(kept kc)"
    if ((plain_threads)); then
        local mq
        mq=$(printf '%s\n' "${tq[@]}" | median)
        printf '%-28s %-14s %8.3f s  %5.2fx  %s\n' "" "plain reader" "$mq" "$(ratio tq)" "$(kept kq)"
        printf '%-28s %s\n' "" "over the plain reader: window, run $(ratio tr tq | awk '{printf "%.2fx", $1}'), vellum-check $(ratio tc tq | awk '{printf "%.2fx", $1}')"
    fi
    # The window's own figures from its median run.
    local best="" bd=999
    for l in "${lines[@]}"; do
        local w d
        w=$(field wall "$l" | tr -d s)
        d=$(awk -v a="$w" -v b="$mr" 'BEGIN{d=a-b; print (d<0)?-d:d}')
        if awk -v d="$d" -v b="$bd" 'BEGIN{exit !(d<b)}'; then best="$l" bd="$d"; fi
    done
    printf '%-28s %s\n' "" "window: $(sed 's/ notfound=.*//' <<<"$best")"
}

# vellum-check's output, N alternating rounds: --verbose as line pairs and
# as JSON lines (both to /dev/null), and on a terminal with and without the
# progress line on it (both through script, so that the terminal costs both
# alike). Medians and the medians of the per-round ratios.
output_work() {  # mode label options...
    local mode="$1" label="$2"; shift 2
    local opts=("$@") tl=() tj=() tq=() tt=()
    local quoted
    quoted=$(printf '%q ' "$check" "${opts[@]}" "$src" "$dst")
    for ((r = 0; r < rounds; r++)); do
        [[ $mode == cold ]] && drop
        timed "$check" --verbose "${opts[@]}" "$src" "$dst"
        tl+=("$t")
        [[ $mode == cold ]] && drop
        timed "$check" --verbose --json "${opts[@]}" "$src" "$dst"
        tj+=("$t")
        [[ $mode == cold ]] && drop
        timed script -qec "$quoted >/dev/null 2>/dev/null" /dev/null
        tq+=("$t")
        [[ $mode == cold ]] && drop
        timed script -qec "$quoted >/dev/null" /dev/null
        tt+=("$t")
    done
    output_ratio() {  # times over base, per round
        local -n a=$1 b=$2
        for ((r = 0; r < rounds; r++)); do
            awk -v x="${a[$r]}" -v y="${b[$r]}" 'BEGIN {printf "%.4f\n", x/y}'
        done | median
    }
    printf '%-28s %-22s %8.3f s\n' "$mode, $label" "line pairs (-v)" \
        "$(printf '%s\n' "${tl[@]}" | median)"
    printf '%-28s %-22s %8.3f s  %5.2fx\n' "" "JSON lines (-v --json)" \
        "$(printf '%s\n' "${tj[@]}" | median)" "$(output_ratio tj tl)"
    printf '%-28s %-22s %8.3f s\n' "" "terminal, no progress" \
        "$(printf '%s\n' "${tq[@]}" | median)"
    printf '%-28s %-22s %8.3f s  %5.2fx\n' "" "terminal, progress" \
        "$(printf '%s\n' "${tt[@]}" | median)" "$(output_ratio tt tq)"
}

python3 "$root/bench/run/make_trees.py" "$work/100k" 100000 1000
src="$work/100k/src" dst="$work/100k/dst"
echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.1f GiB", $2/1048576}' /proc/meminfo), load $(cut -d' ' -f1-3 /proc/loadavg)$( ((busy)) && echo ", every tool beside one busy process")"
# Two commands, N alternating rounds, cold with the page cache dropped
# before each run: the median of each one's times and of the per-round ratio
# of the second to the first.
pair_work() {  # mode label name-a name-b command-a... -- command-b...
    local mode="$1" label="$2" na="$3" nb="$4"; shift 4
    local ca=() cb=()
    while [[ "$1" != "--" ]]; do ca+=("$1"); shift; done
    shift
    cb=("$@")
    local ta=() tb=() ka=() kb=() xs=()
    for ((r = 0; r < rounds; r++)); do
        start_busy
        [[ $mode == cold ]] && drop
        timed "${ca[@]}"
        ta+=("$t") ka+=("$t $threads $peak")
        [[ $mode == cold ]] && drop
        timed "${cb[@]}"
        tb+=("$t") kb+=("$t $threads $peak")
        stop_busy
        xs+=("$(awk -v a="${tb[$r]}" -v b="${ta[$r]}" 'BEGIN {printf "%.4f", a/b}')")
    done
    kept() {
        local -n rows=$1
        printf '%s\n' "${rows[@]}" | sort -g | awk '{v[NR]=$0} END {split(v[int((NR+1)/2)], f, " "); printf "%d threads, peak %.1f MiB", f[2], f[3]}'
    }
    printf '%-34s %-30s %8.3f s         %s\n' "$mode, $label" "$na" \
        "$(printf '%s\n' "${ta[@]}" | median)" "$(kept ka)"
    printf '%-34s %-30s %8.3f s  %5.2fx  %s\n' "" "$nb" \
        "$(printf '%s\n' "${tb[@]}" | median)" "$(printf '%s\n' "${xs[@]}" | median)" "$(kept kb)"
}

if [[ $manifest == 1 ]]; then
    m="$work/100k.sha256" w="$work/written.sha256"
    "$check" --quiet --write-manifest "$m" "$src"
    for mode in $modes; do
        if [[ $mode == cold && $can_drop == 0 ]]; then
            echo "cold: skipped, the page cache can only be dropped as root (sync; echo 3 > /proc/sys/vm/drop_caches)"
            continue
        fi
        [[ $mode == warm ]] && "$check" --quiet --contents "$src" "$dst" >/dev/null 2>&1
        pair_work "$mode" "verify (limit 0.60x)" "sha256sum -c" "vellum-check --verify-manifest" \
            sh -c 'cd "$0" && exec sha256sum -c --quiet --strict "$1"' "$dst" "$m" -- \
            "$check" --quiet --verify-manifest "$m" "$dst"
        pair_work "$mode" "write (limit 1.15x)" "vellum-check --contents" "  with --write-manifest" \
            "$check" --quiet --contents "$src" "$dst" -- \
            "$check" --quiet --contents --write-manifest "$w" "$src" "$dst"
    done
    cmp -s <(sort "$m") <(sort "$w") || echo "the two manifests differ" >&2
    exit 0
fi

for mode in $modes; do
    if [[ $mode == cold && $can_drop == 0 ]]; then
        echo "cold: skipped, the page cache can only be dropped as root (sync; echo 3 > /proc/sys/vm/drop_caches)"
        continue
    fi
    [[ $mode == warm ]] && "$bench" "$src" "$dst" --contents >/dev/null 2>&1
    if ((peers)); then
        # The plain reader on the threads that served it best: warm two (the
        # work is the processors'), cold more, as the disk serves many
        # requests at a time.
        plain_threads=$([[ $mode == warm ]] && echo 2 || echo 8)
        compare_work "$mode" "time and size" rsync -rn -i "$src/" "$dst/" --
        plain_threads=$([[ $mode == warm ]] && echo 2 || echo 16)
        compare_work "$mode" "contents" diff -rq "$src" "$dst" -- --contents
        plain_threads=0
    fi
    if ((output)); then
        output_work "$mode" "output, time and size"
        output_work "$mode" "output, contents" --contents
    fi
    # Both ways (--both): the copy's folders listed too, to find what is
    # only there.
    if ((both)); then
        pair_work "$mode" "both ways (limit 1.20x)" "vellum-check" "  with --both" \
            "$check" "$src" "$dst" -- "$check" --both "$src" "$dst"
    fi
done

# Abort latency, warm: the click on the abort button 100 ms into a run with
# contents (a warm run of the 100,000 files takes a few tenths of a second),
# to the end of the walk. Runs that ended before the click are counted.
[[ $abort == 1 ]] && "$bench" "$src" "$dst" --contents >/dev/null 2>&1
for ((r = 0; r < rounds * abort; r++)); do
    "$bench" "$src" "$dst" --contents --abort-after 100 2>/dev/null
done >"$work/aborts.txt"
sed -n 's/.* abort_to_end=\([0-9.]*\)ms.*/\1/p' "$work/aborts.txt" | median |
    awk -v n="$(grep -c . "$work/aborts.txt")" -v a="$(grep -c abort_to_end "$work/aborts.txt")" \
        '$1 != "nan" {printf "abort, click to end of the walk (median): %.1f ms (limit 20)", $1}
         n > a {printf "%s%d of %d runs ended before the click", ($1 != "nan" ? "; " : "abort: "), n - a, n}
         END {if (n) print ""}'

# Abort inside one large file: a sparse pair of 8 GiB (read at the page
# cache's speed, so its check takes seconds), the click on the abort button
# 500 ms into a run with contents, to the end of the walk (the abort box);
# and vellum-check interrupted there by SIGINT, to its end.
if [[ $abort == 1 ]]; then
    large="$work/large"
    mkdir -p "$large/src" "$large/dst"
    truncate -s 8G "$large/src/pair.dat" "$large/dst/pair.dat"
    touch -r "$large/src/pair.dat" "$large/dst/pair.dat"
    for ((r = 0; r < rounds; r++)); do
        "$bench" "$large/src" "$large/dst" --contents --abort-after 500 2>/dev/null
    done | sed -n 's/.* abort_to_end=\([0-9.]*\)ms.*/\1/p' | median |
        awk '$1 != "nan" {printf "abort inside one 8 GiB pair, click to end of the walk (median): %.1f ms (limit 1000)\n", $1}'
    for ((r = 0; r < rounds; r++)); do
        "$check" --contents "$large/src" "$large/dst" >/dev/null 2>&1 &
        pid=$!
        read -r -t 0.5 -u "$nap" || true
        start=$(date +%s%N)
        kill -INT "$pid"
        wait "$pid" || true
        echo "$(($(date +%s%N) - start))" | awk '{print $1 / 1e6}'
    done | median |
        awk '$1 != "nan" {printf "vellum-check, SIGINT inside one 8 GiB pair to its end (median): %.1f ms (limit 1000)\n", $1}'
    rm -rf "$large"
fi

if [[ $million == 1 ]]; then
    python3 "$root/bench/run/make_trees.py" "$work/1m" 1000000 1000
    src="$work/1m/src" dst="$work/1m/dst" rounds=3
    "$check" "$src" "$dst" >/dev/null 2>&1 || true
    compare_work warm "1,000,000 files" rsync -rn -i "$src/" "$dst/" --
    /usr/bin/time -o "$work/time.txt" -f "vellum-check, 1,000,000 files: peak %M KiB, %e s" \
        "$check" "$src" "$dst" >/dev/null 2>&1 || true
    cat "$work/time.txt"
fi

if [[ $big == 1 ]]; then
    if [[ $can_drop == 0 ]]; then
        echo "big pair: skipped, the page cache can only be dropped as root"
        exit 0
    fi
    mem=$(awk '/MemTotal/ {printf "%.0f", $2 * 1024}' /proc/meminfo)
    each=$(( (mem * 6 / 10) / (64 << 20) * (64 << 20) ))  # together 1.2x memory
    free=$(df --output=avail -B1 /tmp | tail -1)
    if (( free < 2 * each + (4 << 30) )); then
        echo "big pair: skipped, /tmp has $((free >> 30)) GiB free, needs $(( (2 * each >> 30) + 4 ))"
        exit 0
    fi
    big_dir="$work/big"
    trap 'rm -rf "$big_dir"' EXIT
    # Real data in every block (a block of random bytes, its first bytes
    # numbered), written to both files alike.
    mkdir -p "$big_dir/src" "$big_dir/dst"
    python3 - "$big_dir/src/pair.dat" "$big_dir/dst/pair.dat" "$each" <<'EOF'
import os, sys
a, b, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
block = bytearray(os.urandom(64 << 20))
with open(a, "wb") as fa, open(b, "wb") as fb:
    for i in range(size // len(block)):
        block[0:8] = i.to_bytes(8, "little")
        fa.write(block)
        fb.write(block)
EOF
    sync
    echo "big pair: two equal files of $((each >> 20)) MiB each, memory $((mem >> 20)) MiB"
    sectors() { awk -v d="$(basename "$(df --output=source /tmp | tail -1)")" '$3==d {print $6}' /proc/diskstats; }
    for ((r = 0; r < 2; r++)); do
        for tool in "cat a b" "cmp" "vellum-check"; do
            drop
            s0=$(sectors)
            case "$tool" in
                "cat a b") timed sh -c 'cat "$0" "$1" >/dev/null' "$big_dir/src/pair.dat" "$big_dir/dst/pair.dat" ;;
                cmp) timed cmp "$big_dir/src/pair.dat" "$big_dir/dst/pair.dat" ;;
                vellum-check) timed "$check" --contents "$big_dir/src" "$big_dir/dst" ;;
            esac
            s1=$(sectors)
            printf '  %-14s %7.1f s, %6.1f GiB read from the disk\n' "$tool" "$t" \
                "$(awk -v a="$s0" -v b="$s1" 'BEGIN{print (b-a)*512/1073741824}')"
        done
    done
fi
