#!/bin/bash
# Builds the engine's, the terminal checker's and the window's tests with
# ThreadSanitizer (build-tsan/) and with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/), and runs them. Any report in a
# test program or in a vellum-check or Vellum it starts fails the run, and so
# does a test program that ends before every one of its tests has run (a
# sanitizer may end a program quietly; one that forks, as QProcess does,
# needs die_after_fork=0 under ThreadSanitizer). As root the programs run as the unprivileged user nobody, so that
# the permission cases (unreadable files and folders) take their real paths.
#   scripts/test-sanitizers.sh [thread] [address]      (default: both)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kinds=("$@")
((${#kinds[@]})) || kinds=(thread address)

# Each process writes its reports to a file of its own below $reports, so
# that the report of a vellum-check started by a test, whose standard error
# the test captures, is not lost.
work="$(mktemp -d /tmp/vellum-sanitizers.XXXXXX)"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
# Read by the programs, which may run where the sources cannot be read.
supp="$work/suppressions"
cp -r "$root/scripts/sanitizers" "$supp"

as_user=()
if [[ $(id -u) == 0 ]] && id -u nobody >/dev/null 2>&1; then
    as_user=(setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups)
fi

status=0
# Runs one test program (given relative to its build tree) of the build in
# $1, with the environment given after it; checks that every listed test ran
# and that no report was written.
run_tests() {
    local build="$1" program="$2" name
    shift 2
    name="$(basename "$program")"
    local listed ran log="$work/$name.log"
    listed=$(env "$@" "$build/$program" --gtest_list_tests | grep -c '^  ')
    local code=0
    (cd "$(dirname "$build/$program")" &&
        "${as_user[@]}" env HOME="$work/home" TMPDIR="$work/tmp" TZ=UTC "$@" "./$name") \
        >"$log" 2>&1 || code=$?
    local passed skipped
    passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$log")
    skipped=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\?, listed below:.*/\1/p' "$log")
    ran=$((${passed:-0} + ${skipped:-0}))
    local reports
    reports=$(find "$work/reports" -type f 2>/dev/null | sort)
    if [[ $code != 0 || $ran != "$listed" || -n $reports ]]; then
        status=1
        echo "sanitizers: $name FAILED (exit $code, $ran of $listed tests ran)"
        tail -n 40 "$log"
        # The first reports say enough; each one's summary line says the rest.
        local shown=0
        for r in $reports; do
            if ((shown++ < 3)); then
                echo "--- $r"
                head -n 60 "$r"
            else
                grep -h '^SUMMARY' "$r" || true
            fi
        done
        rm -f $reports
    else
        echo "sanitizers: $name passed ($listed tests${skipped:+, $skipped skipped})"
    fi
}

for kind in "${kinds[@]}"; do
    case "$kind" in
        thread) flags=thread build="$root/build-tsan" ;;
        address) flags=address,undefined build="$root/build-asan" ;;
        *) echo "sanitizers: unknown kind $kind" >&2; exit 2 ;;
    esac
    start=$SECONDS
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUM_SANITIZE="$flags" >/dev/null
    cmake --build "$build" --target compare_tests cli_tests vellum-hang vellum-check app_tests Vellum \
        foldertree_tests -j"$(nproc)" >/dev/null
    echo "sanitizers: $flags built in $((SECONDS - start)) s"
    # The programs run where nobody may read them: a copy of them, where the
    # window's tests find the window and the checker they start.
    copy="$work/$kind"
    for p in tests/compare/compare_tests tests/cli/cli_tests tests/cli/vellum-hang.so cli/vellum-check \
        tests/app/app_tests tests/app/offscreen-screen.json app/Vellum \
        tests/foldertree/foldertree_tests; do
        mkdir -p "$copy/$(dirname "$p")"
        cp "$build/$p" "$copy/$p"
    done
    rm -rf "$work/reports" "$work/home" "$work/tmp"
    mkdir -p "$work/reports" "$work/home" "$work/tmp"
    if ((${#as_user[@]})); then chown -R nobody: "$copy" "$work/reports" "$work/home" "$work/tmp"; fi
    common="halt_on_error=1:exitcode=66:log_path=$work/reports/report"
    export TSAN_OPTIONS="$common:die_after_fork=0:second_deadlock_stack=1:suppressions=$supp/tsan.supp"
    export ASAN_OPTIONS="$common:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1"
    export LSAN_OPTIONS="suppressions=$supp/lsan.supp"
    export UBSAN_OPTIONS="$common:print_stacktrace=1"
    start=$SECONDS
    run_tests "$copy" tests/compare/compare_tests
    run_tests "$copy" tests/cli/cli_tests
    # As ctest runs them (tests/app/CMakeLists.txt).
    run_tests "$copy" tests/app/app_tests \
        QT_QPA_PLATFORM="offscreen:configfile=$copy/tests/app/offscreen-screen.json" \
        LC_ALL=de_DE.UTF-8 LANGUAGE=de
    # The folder trees read folders on helper threads.
    run_tests "$copy" tests/foldertree/foldertree_tests QT_QPA_PLATFORM=offscreen
    echo "sanitizers: $flags ran in $((SECONDS - start)) s"
done
exit "$status"
