#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian packages as Debian builds them: the source package
# (vellum_<version>.dsc and its tarball) from this tree, then the binary
# packages from that source package with dpkg-buildpackage (debian/rules):
#   build/packages/vellum_<version>_<arch>.deb          the programs
#   build/packages/vellum-dbgsym_<version>_<arch>.deb   their debug symbols
# and installs nothing. The binary packages are built twice, each from its
# own unpacked copy of the source package in a folder of another name, and
# must be byte for byte the same: the dates in them are the newest
# debian/changelog entry's (SOURCE_DATE_EPOCH, as dpkg-buildpackage sets
# it), the build's folder is mapped away by dpkg-buildflags. Without the
# tests (DEB_BUILD_OPTIONS=nocheck): scripts/test.sh runs them on build/.
#   sudo apt install ./build/packages/vellum_*.deb
#   scripts/package.sh --once     (one build, no comparison: for trying)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
times=2
if [[ ${1:-} == --once ]]; then times=1; fi

out="$root/build/packages"
work="$root/build/debian"
rm -rf "$work" "$out"
mkdir -p "$work" "$out"

# The source package, written into the current folder by dpkg-source.
cd "$work"
dpkg-source --build "$root" >source.log 2>&1 || {
    cat source.log >&2
    exit 1
}
dsc="$(ls -- *.dsc)"
# It holds every file git knows in the tree (dpkg-source leaves out only
# version control's own files, debian/source/options the build trees).
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    left_out="$(comm -23 \
        <(cd "$root" && git ls-files | while read -r f; do
            if [[ -e $f && ${f##*/} != .git* ]]; then echo "$f"; fi
        done | sort) \
        <(tar -tf vellum_*.tar.* | sed 's|^[^/]*/||' | sort))"
    if [[ -n $left_out ]]; then
        echo "package: the source package lacks files of the tree:" >&2
        echo "$left_out" | sed 's/^/    /' >&2
        exit 1
    fi
fi
echo "package: source package $dsc"

# Each build in its own folder from the source package, as a build machine
# has it; dpkg-buildpackage writes the packages beside the unpacked tree.
jobs="$(nproc)"
for n in $(seq "$times"); do
    tree="$work/build-$n/vellum-tree-$n"
    mkdir "$work/build-$n"
    dpkg-source --extract "$dsc" "$tree" >"$work/extract-$n.log" 2>&1
    echo "package: building the binary packages ($n of $times) in $tree"
    (cd "$tree" &&
        DEB_BUILD_OPTIONS="nocheck parallel=$jobs" dpkg-buildpackage -us -uc -b) \
        >"$work/build-$n.log" 2>&1 || {
        tail -n 60 "$work/build-$n.log" >&2
        echo "package: dpkg-buildpackage failed; its log: $work/build-$n.log" >&2
        exit 1
    }
done

cd "$work/build-1"
debs=(*.deb)
if ((times > 1)); then
    for deb in "${debs[@]}"; do
        if ! cmp -s "$deb" "$work/build-2/$deb"; then
            echo "package: $deb differs between two builds of the same source package:" >&2
            if command -v diffoscope >/dev/null; then
                diffoscope "$deb" "$work/build-2/$deb" >&2 || true
            else
                diff <(dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./md5sums) \
                    <(dpkg-deb --ctrl-tarfile "$work/build-2/$deb" | tar -xOf - ./md5sums) >&2 || true
            fi
            exit 1
        fi
    done
    echo "package: both builds gave the same ${debs[*]}"
fi
cp -- "${debs[@]}" ./*.buildinfo ./*.changes "$out/"
cp -- "$work/$dsc" "$work"/vellum_*.tar.* "$out/"
rm -rf "$work"
ls -1 "$out" | sed 's/^/package: /'
