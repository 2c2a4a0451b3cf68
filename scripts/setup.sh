#!/bin/bash
# Installs the Debian packages the build, the program, the tests and the
# package need, when any of them is missing, and the German locale. Runs as
# root, or as a user with sudo rights (then it asks sudo). Safe to run again.
set -euo pipefail

# What building the tree and running its tests needs. debian/control's
# Build-Depends name the same packages (tests/install checks that), those
# only the tests need marked <!nocheck>: a package added here goes there too.
# build-essential, what it brings (dpkg-dev) and the essential packages
# (coreutils) are not named there.
packages=(
    build-essential cmake pkg-config
    # the Debian package's build: dh, and its helper for the bash completion
    debhelper bash-completion
    qt6-base-dev qt6-qpa-plugins libgl-dev
    # the window's tests switch Qt's accessibility on, as a screen reader does
    qt6-base-private-dev
    # the event loop Qt runs, asked whether anything waits during a run
    libglib2.0-dev
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    # vellum-check's JSON lines (and the tests' parser of them), and the
    # base64 of names that are not UTF-8 (libcrypto); libcrypto's EVP also
    # hashes the manifests (SHA-256, BLAKE2b-512)
    nlohmann-json3-dev libssl-dev
    # sha256sum and b2sum, the peers the manifest tests check against
    coreutils
    fonts-liberation2 fonts-dejavu-core qt6-translations-l10n
    locales xvfb xauth
    # the checker's name rules: Unicode case folding and normalisation
    libutf8proc-dev
    # the icon's sizes are rendered at build time
    librsvg2-bin
    # the install tests: desktop validators, manual pages, the package
    desktop-file-utils appstream man-db dpkg-dev
)
# What the test command needs beside the build: Debian's checker of
# packages, which the install tests run on the built packages; and for
# vellum-check over ssh, a server the tests start of their own (sshd) and
# OpenSSH's client that reaches it, as users do; rsync, whose reading of
# exclusion patterns the checker's tests compare with.
tools=(lintian openssh-server openssh-client rsync)
# scripts/setup.sh --build-depends: the list above, one a line, nothing installed.
if [[ ${1:-} == --build-depends ]]; then
    printf '%s\n' "${packages[@]}"
    exit 0
fi
packages+=("${tools[@]}")

# Root runs the installers itself; anyone else through sudo, asked only when
# something is missing.
as_root=()
if [[ $(id -u) != 0 ]]; then as_root=(sudo); fi
need_root() {
    if ((${#as_root[@]})) && ! command -v sudo >/dev/null; then
        echo "setup: $1 needs root: run this as root or install sudo" >&2
        exit 1
    fi
}

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}${as_root:+ (through sudo)}"
    need_root "installing ${missing[*]}"
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Dates in the tests are checked in a German locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    echo "setup: making the locale de_DE.UTF-8${as_root:+ (through sudo)}"
    need_root "making the locale"
    "${as_root[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
