# bash completion for vellum-check
# SPDX-License-Identifier: GPL-3.0-or-later
_vellum_check() {
    local cur prev
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev="${COMP_WORDS[COMP_CWORD-1]}"
    case "$prev" in
        --log | --write-manifest | --verify-manifest)
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            compopt -o filenames 2>/dev/null
            return
            ;;
        --modify-window | --hour-shift)
            # a number the user types
            return
            ;;
        --manifest-hash)
            COMPREPLY=($(compgen -W "sha256 blake2b" -- "$cur"))
            return
            ;;
    esac
    if [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "--no-subfolders --contents --log --log-errors --log-all
            --modify-window --hour-shift --json --write-manifest --verify-manifest
            --manifest-hash --verbose --quiet --help --version" -- "$cur"))
        return
    fi
    # QUELLE and ZIEL are folders.
    mapfile -t COMPREPLY < <(compgen -d -- "$cur")
    compopt -o filenames 2>/dev/null
}
complete -F _vellum_check vellum-check
