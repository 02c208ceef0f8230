# SPDX-License-Identifier: Apache-2.0
# Bash completion for rckeyd, rckeymap, the bench's tools, and the host's service and dumpsys
# (rckeyd-service and rckeyd-dumpsys).
# Source it (". tools/completion/rckeyd.bash", with build/bin on PATH), or let
# bash-completion load it from its completions directory, where the install puts it under the
# name of each command of ours.

# The words that may come next: the options given, files after the options that take one.
_rckeyd_reply() {
    mapfile -t COMPREPLY < <(compgen -W "$1" -- "$2")
}
_rckeyd_files() {
    mapfile -t COMPREPLY < <(compgen -f -- "$1")
    compopt -o filenames 2>/dev/null
}
_rckeyd_dirs() {
    mapfile -t COMPREPLY < <(compgen -d -- "$1")
    compopt -o filenames 2>/dev/null
}

# Words that may hold blanks, read one a line, each offered in single quotes: what was typed
# ($1) may open with a quote or escape its blanks.
_rckeyd_quoted() {
    local typed=${1#[\'\"]} word
    typed=${typed//\\ / }
    COMPREPLY=()
    while IFS= read -r word; do
        [[ -n $word && $word == "$typed"* ]] && COMPREPLY+=("'$word'")
    done
}

# The program beside the one completed (the daemon beside rckeyd-bench), or the PATH's.
_rckeyd_beside() {
    case "${COMP_WORDS[0]}" in
    */*) printf '%s/%s' "${COMP_WORDS[0]%/*}" "$1" ;;
    *) printf '%s' "$1" ;;
    esac
}

# The driver's decoders, as the daemon lists them: -l opens no device.
_rckeyd_decoders() {
    _rckeyd_quoted "$1" < <("$(_rckeyd_beside rckeyd)" -l 2>/dev/null | tail -n +2)
}

# The key names the loader takes, as rckeymap keys lists them, for the last of a comma-separated
# list ($1): with or without KEY_, as it was typed.
_rckeyd_key_names() {
    local before='' last=$1 name
    case "$1" in *,*) before=${1%,*},; last=${1##*,} ;; esac
    COMPREPLY=()
    while read -r name _; do
        if [[ $last == K* || $last == k* ]]; then
            [[ $name == "${last^^}"* ]] && COMPREPLY+=("$before$name")
        elif [[ ${name#KEY_} == "${last^^}"* ]]; then
            COMPREPLY+=("$before${name#KEY_}")
        fi
    done < <("$(_rckeyd_beside rckeymap)" keys 2>/dev/null)
    compopt -o nospace 2>/dev/null
}

_rckeyd() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    case "$prev" in
    -m | -u | -r | -E | -e) _rckeyd_reply "0 1" "$cur"; return ;;
    -g)
        # The empty name asks for every decoder.
        _rckeyd_decoders "$cur"
        [ -z "$cur" ] && COMPREPLY=("''" "${COMPREPLY[@]}")
        return
        ;;
    -s) _rckeyd_decoders "$cur"; return ;;
    -U | -R | -T) COMPREPLY=(); return ;;
    esac
    _rckeyd_reply "-m -u -U -r -R -T -E -g -l -s -e -h -D" "$cur"
}

_rckeyd_rckeymap() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    if [ "$COMP_CWORD" -eq 1 ]; then
        _rckeyd_reply "check learn keys -h --help --version" "$cur"
        return
    fi
    case "${COMP_WORDS[1]}" in
    check)
        case "$cur" in
        -*) _rckeyd_reply "-q --quiet --json -h --help" "$cur" ;;
        *) _rckeyd_files "$cur" ;;
        esac
        ;;
    learn)
        case "$prev" in
        -o | -u) _rckeyd_files "$cur"; return ;;
        --bench) _rckeyd_dirs "$cur"; return ;;
        -r) _rckeyd_reply "1 2" "$cur"; return ;;
        -k) _rckeyd_key_names "$cur"; return ;;
        -n) COMPREPLY=(); return ;;
        esac
        _rckeyd_reply "-f -o -u -r --replace -n -k --bench -h" "$cur"
        ;;
    esac
}

# True when -- came before the word completed: the daemon's own options follow it.
_rckeyd_after_dashes() {
    local i
    for ((i = 1; i < COMP_CWORD; i++)); do
        [ "${COMP_WORDS[i]}" = "--" ] && return 0
    done
    return 1
}

_rckeyd_bench() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    if _rckeyd_after_dashes; then
        _rckeyd
        return
    fi
    case "$prev" in
    -k | -s) _rckeyd_files "$cur"; return ;;
    -d) _rckeyd_dirs "$cur"; return ;;
    -m) _rckeyd_reply "zq_ir vinput" "$cur"; return ;;
    -F) _rckeyd_reply "ir.fail= vinput.fail= vendor.fail= ir.protocols= properties=" "$cur"
        compopt -o nospace 2>/dev/null; return ;;
    -E) COMPREPLY=(); return ;;
    esac
    _rckeyd_reply "-k -s -d -l -m -F -E -h --help --version --kernel --" "$cur"
}

_rckeyd_key() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} i
    case "$prev" in
    -b) _rckeyd_dirs "$cur"; return ;;
    -f) _rckeyd_files "$cur"; return ;;
    esac
    # The item comes first after the options; its arguments are codes and numbers.
    for ((i = 1; i < COMP_CWORD; i++)); do
        case "${COMP_WORDS[i]}" in
        -b | -f) i=$((i + 1)) ;;
        -*) ;;
        *) COMPREPLY=(); return ;;
        esac
    done
    case "$cur" in
    -*) _rckeyd_reply "-b -f -h --help --version" "$cur" ;;
    *) _rckeyd_reply "press down hold up key symbol short timeout fail wait" "$cur" ;;
    esac
}

_rckeyd_remote() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    if _rckeyd_after_dashes; then
        _rckeyd
        return
    fi
    case "$prev" in
    -k) _rckeyd_files "$cur"; return ;;
    -d | -b) _rckeyd_dirs "$cur"; return ;;
    -r) _rckeyd_reply "1 2" "$cur"; return ;;
    esac
    _rckeyd_reply "-k -d -b -r -h --help --version --" "$cur"
}

_rckeyd_service() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} at=1
    # A leading -b BENCH moves the command two words on.
    [ "${COMP_WORDS[1]}" = -b ] && at=3
    if [ "$prev" = -b ] && [ "$COMP_CWORD" -eq 2 ]; then
        _rckeyd_dirs "$cur"
        return
    fi
    if [ "$COMP_CWORD" -eq "$at" ]; then
        if [ "$at" -eq 1 ]; then
            _rckeyd_reply "list check call -b -h --help --version" "$cur"
        else
            _rckeyd_reply "list check call" "$cur"
        fi
        return
    fi
    case "${COMP_WORDS[at]}" in
    check)
        [ "$COMP_CWORD" -eq $((at + 1)) ] && _rckeyd_reply "service.infrared" "$cur"
        ;;
    call)
        case "$prev" in
        call) _rckeyd_reply "-o -n -d service.infrared" "$cur" ;;
        -o | -n) _rckeyd_reply "-o -n -d service.infrared" "$cur" ;;
        -d) COMPREPLY=() ;;
        service.infrared) _rckeyd_reply "1 2" "$cur" ;;
        *) _rckeyd_reply "i32 i64 s16" "$cur" ;;
        esac
        ;;
    esac
}

_rckeyd_dumpsys() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    case "$prev" in
    -t | -T) COMPREPLY=(); return ;;
    -b) _rckeyd_dirs "$cur"; return ;;
    service.infrared) _rckeyd_reply "-h" "$cur"; return ;;
    esac
    _rckeyd_reply "-b -t -T -l -h --help --version service.infrared" "$cur"
}

complete -F _rckeyd rckeyd
complete -F _rckeyd_rckeymap rckeymap
complete -F _rckeyd_bench rckeyd-bench
complete -F _rckeyd_key rckeyd-key
complete -F _rckeyd_remote rckeyd-remote
complete -F _rckeyd_dumpsys rckeyd-dumpsys
complete -F _rckeyd_service rckeyd-service
