# bash completion for vellum-check
# SPDX-License-Identifier: GPL-3.0-or-later
_vellum_check() {
    local cur prev
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev="${COMP_WORDS[COMP_CWORD-1]}"
    case "$prev" in
        --log | --write-manifest | --verify-manifest | --exclude-from)
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            compopt -o filenames 2>/dev/null
            return
            ;;
        --modify-window | --hour-shift | --exclude)
            # a number or a pattern the user types
            return
            ;;
        --manifest-hash)
            COMPREPLY=($(compgen -W "sha256 blake2b" -- "$cur"))
            return
            ;;
    esac
    if [[ "$cur" == --match-names=* ]]; then
        COMPREPLY=($(compgen -P "--match-names=" -W "case nfc case,nfc" -- "${cur#--match-names=}"))
        return
    fi
    if [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "--no-subfolders --contents --log --log-errors --log-all
            --modify-window --hour-shift --json --write-manifest --verify-manifest
            --manifest-hash --both --dot-folders --exclude --exclude-from --match-names=
            --verbose --quiet --help --version" -- "$cur"))
        return
    fi
    # QUELLE and ZIEL are folders.
    mapfile -t COMPREPLY < <(compgen -d -- "$cur")
    compopt -o filenames 2>/dev/null
}
complete -F _vellum_check vellum-check
