#!/usr/bin/env bash
# The bash completion of kx72 in a plain bash (no bash-completion package): the device
# choices after --device, also written as --device=, and option names.
#   completion_test.sh KX72 COMPLETION_FILE
set -u
kx72_bin=$1 completion=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/devfolder" "$work/dump"
cd "$work" || exit 1
kx72() { "$kx72_bin" "$@"; }
# shellcheck source=/dev/null
source "$completion"

# What completing the last word of the line "$@" offers, sorted, on one line.
offers() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _kx72
    printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' '
}

failures=0
expect() {
    local want=$1
    shift
    local got
    got=$(offers "$@")
    if [ "$got" != "$want" ]; then
        echo "FAIL: '$*' offers '$got', expected '$want'"
        failures=$((failures + 1))
    fi
}

expect "builtin devfolder dump usb" kx72 status --device ""
expect "builtin devfolder dump usb" kx72 status --device = ""
expect "builtin" kx72 status --device = bu
expect "devfolder/" kx72 scan --device = dev
expect "usb" kx72 printer id --device u
expect "--device" kx72 status --dev
exit $((failures > 0))
