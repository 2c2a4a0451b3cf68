#!/bin/bash
# vellum-check with the copy behind ssh, beside the same check on local
# folders, rsync over the same ssh and rclone check with an sftp remote to the
# same server, on the bench's tree of 100,000 files (bench/run/make_trees.py).
# A sshd of its own is started on a free port of the loopback (keys, config
# and known_hosts in the work folder), so that nothing of the machine's ssh
# setup is used or changed. Must run as root (sshd's privilege separation
# folder, and netem).
#   bench/remote/bench.sh [--rounds N] [--files N] [--no-latency] [--no-rclone]
#                         [--rclone-limit SECONDS]
# Prints the median wall time and the peak memory of each tool, the ratios
# asked for, the bytes on the wire per file through a counting --rsh, and
# the machine's load beside them (the machine may be shared).
# With netem (tc qdisc ... netem delay 20ms on lo, removed at the end) the
# ssh runs are repeated with 20 ms added to each direction; without the
# kernel's netem the script says so and delays the pipe to ssh by a relay in
# user space instead (bench/remote/delay-rsh.py), compared with itself at 0 ms.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
rounds=3
files=100000
latency=1
rclone=1
rclone_limit=600
while (($#)); do
    case "$1" in
        --rounds) rounds="$2"; shift ;;
        --files) files="$2"; shift ;;
        --no-latency) latency=0 ;;
        --no-rclone) rclone=0 ;;
        --rclone-limit) rclone_limit="$2"; shift ;;
        *) echo "bench: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done
if [[ $(id -u) != 0 ]]; then echo "bench: run as root (sshd, netem)" >&2; exit 2; fi

command -v rsync >/dev/null && [ -x /usr/bin/time ] && command -v sshd >/dev/null ||
    { apt-get update -qq && apt-get install -y -qq rsync time openssh-server >/dev/null; }
((rclone == 0)) || command -v rclone >/dev/null ||
    { apt-get update -qq && apt-get install -y -qq rclone >/dev/null; }

cmake --build "$root/build" -j4 --target vellum-check >/dev/null
checker="$root/build/cli/vellum-check"
work="${VELLUM_BENCH_DIR:-/tmp/vellum-bench}"
mkdir -p "$work"
folders=$((files / 100))
((folders > 0)) || folders=1
trees="$work/remote-$files"
python3 "$root/bench/run/make_trees.py" "$trees" "$files" "$folders"
src="$trees/src"
dst="$trees/dst"

# The server.
ssh_dir="$(mktemp -d "$work/ssh.XXXXXX")"
mkdir -p /run/sshd
ssh-keygen -q -t ed25519 -N '' -f "$ssh_dir/host"
ssh-keygen -q -t ed25519 -N '' -f "$ssh_dir/client"
cp "$ssh_dir/client.pub" "$ssh_dir/authorized_keys"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
cat >"$ssh_dir/sshd_config" <<EOC
Port $port
ListenAddress 127.0.0.1
HostKey $ssh_dir/host
PidFile none
AuthorizedKeysFile $ssh_dir/authorized_keys
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PermitRootLogin prohibit-password
Subsystem sftp /usr/lib/openssh/sftp-server
LogLevel ERROR
EOC
echo "[127.0.0.1]:$port $(cat "$ssh_dir/host.pub")" >"$ssh_dir/known_hosts"
/usr/sbin/sshd -D -f "$ssh_dir/sshd_config" -E "$ssh_dir/sshd.log" &
sshd_pid=$!
netem=0
cleanup() {
    ((netem == 0)) || tc qdisc del dev lo root 2>/dev/null || true
    kill "$sshd_pid" 2>/dev/null || true
    wait "$sshd_pid" 2>/dev/null || true
    rm -rf "$ssh_dir"
}
trap cleanup EXIT
rsh="ssh -F /dev/null -p $port -i $ssh_dir/client -o IdentitiesOnly=yes -o BatchMode=yes"
rsh+=" -o StrictHostKeyChecking=yes -o UserKnownHostsFile=$ssh_dir/known_hosts -o LogLevel=ERROR"
for _ in $(seq 100); do $rsh 127.0.0.1 true 2>/dev/null && break; sleep 0.1; done

export RCLONE_CONFIG_BENCH_TYPE=sftp RCLONE_CONFIG_BENCH_HOST=127.0.0.1
export RCLONE_CONFIG_BENCH_PORT="$port" RCLONE_CONFIG_BENCH_USER=root
export RCLONE_CONFIG_BENCH_KEY_FILE="$ssh_dir/client"
export RCLONE_CONFIG_BENCH_KNOWN_HOSTS_FILE="$ssh_dir/known_hosts"

far=(-e "$rsh" --remote-program="$checker")
declare -A time_of mem_of

# Runs a tool rounds times; keeps the median wall time and the largest peak
# memory (of the near process; ssh and the far side are apart).
measure() {
    local name="$1"
    shift
    local times=() mem=0
    for _ in $(seq "$rounds"); do
        local out
        /usr/bin/time -o "$work/time" -f "%e %M" "$@" >/dev/null 2>&1 || true
        out="$(tail -1 "$work/time")"
        times+=("${out% *}")
        ((${out#* } > mem)) && mem="${out#* }"
    done
    time_of[$name]="$(printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')"
    mem_of[$name]="$mem"
    printf '  %-34s %8s s %8s KiB   (load %s)\n' "$name" "${time_of[$name]}" "$mem" \
        "$(cut -d' ' -f1-3 /proc/loadavg)"
}
ratio() { awk -v a="${time_of[$1]}" -v b="${time_of[$2]}" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }
mratio() { awk -v a="${mem_of[$1]}" -v b="${mem_of[$2]}" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }

echo "bench: $files files in $folders folders, $rounds rounds, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "the connection alone:"
measure "ssh HOST true" $rsh 127.0.0.1 true
echo "names, sizes and times:"
measure "vellum-check local" "$checker" "$src" "$dst"
measure "vellum-check over ssh" "$checker" "${far[@]}" "$src" "127.0.0.1:$dst"
measure "rsync -rni over ssh" rsync -rni -e "$rsh" "$src/" "127.0.0.1:$dst/"
echo "contents:"
measure "vellum-check --contents local" "$checker" --contents "$src" "$dst"
measure "vellum-check --contents over ssh" "$checker" "${far[@]}" --contents "$src" "127.0.0.1:$dst"
measure "rsync -rni --checksum over ssh" rsync -rni --checksum -e "$rsh" "$src/" "127.0.0.1:$dst/"
if ((rclone)); then
    saved="$rounds"
    rounds=1
    # rclone hashes each far file by a command of its own over ssh (md5sum),
    # which takes minutes on a loaded machine: it gets rclone_limit seconds.
    measure "rclone check (sftp)" timeout "$rclone_limit" rclone check --one-way "$src" "bench:$dst"
    awk -v t="${time_of["rclone check (sftp)"]}" -v l="$rclone_limit" \
        'BEGIN {if (t >= l - 1) print "  (rclone check did not finish within " l " s)"}'
    rounds="$saved"
fi

echo "over ssh / local:  time $(ratio "vellum-check over ssh" "vellum-check local"), peak memory $(mratio "vellum-check over ssh" "vellum-check local")"
echo "                   --contents: time $(ratio "vellum-check --contents over ssh" "vellum-check --contents local"), peak memory $(mratio "vellum-check --contents over ssh" "vellum-check --contents local")"
echo "over ssh / rsync -rni: $(ratio "vellum-check over ssh" "rsync -rni over ssh")"
echo "--contents over ssh / rsync --checksum: $(ratio "vellum-check --contents over ssh" "rsync -rni --checksum over ssh")"
((rclone == 0)) || echo "--contents over ssh / rclone check: $(ratio "vellum-check --contents over ssh" "rclone check (sftp)")"

# Bytes on the wire, as the pipe to ssh carries them (before ssh's own framing).
for mode in "" --contents; do
    python3 "$root/bench/remote/count-rsh.py" "$work/counts" true 2>/dev/null || true
    "$checker" -e "python3 $root/bench/remote/count-rsh.py $work/counts $rsh" \
        --remote-program="$checker" $mode "$src" "127.0.0.1:$dst" >/dev/null 2>&1 || true
    read -r sent received <"$work/counts"
    awk -v s="$sent" -v r="$received" -v n="$files" -v m="${mode:-names, sizes and times}" \
        'BEGIN {printf "bytes per file (%s): %.1f sent, %.1f received\n", m, s / n, r / n}'
done

if ((latency)); then
    if tc qdisc add dev lo root netem delay 20ms 2>/dev/null; then
        netem=1
        echo "with 20 ms added to each direction of lo (netem):"
        measure "vellum-check over ssh +20ms" "$checker" "${far[@]}" "$src" "127.0.0.1:$dst"
        measure "vellum-check --contents over ssh +20ms" "$checker" "${far[@]}" --contents "$src" "127.0.0.1:$dst"
        tc qdisc del dev lo root
        netem=0
        echo "+20ms / without:  time $(ratio "vellum-check over ssh +20ms" "vellum-check over ssh"), --contents $(ratio "vellum-check --contents over ssh +20ms" "vellum-check --contents over ssh")"
    else
        # Without netem, a relay in user space delays every byte by 20 ms each
        # way; it costs time of its own, so it is compared with itself at 0 ms.
        echo "latency: this kernel has no netem (tc qdisc add dev lo root netem delay 20ms failed);"
        echo "         20 ms each way by a delaying relay instead (bench/remote/delay-rsh.py):"
        relay="python3 $root/bench/remote/delay-rsh.py"
        for ms in 0 20; do
            measure "over ssh, relay +${ms}ms" "$checker" -e "$relay $ms $rsh" \
                --remote-program="$checker" "$src" "127.0.0.1:$dst"
            measure "--contents over ssh, relay +${ms}ms" "$checker" -e "$relay $ms $rsh" \
                --remote-program="$checker" --contents "$src" "127.0.0.1:$dst"
        done
        echo "relay +20ms / +0ms:  time $(ratio "over ssh, relay +20ms" "over ssh, relay +0ms"), --contents $(ratio "--contents over ssh, relay +20ms" "--contents over ssh, relay +0ms")"
    fi
fi
