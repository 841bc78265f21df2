#!/usr/bin/env bash
# Writes a gzip-compressed man page for a program of the kit from its own --help (and
# the --help of each of its sub-commands), followed by a hand-written part.
#   scripts/make_manpage.sh PROGRAM NAME VERSION EXTRA.roff OUTPUT.1.gz [BUILT INSTALLED]
# BUILT INSTALLED: the build tree's library folder, as the help names it, and the
# installed one that the page names instead.
set -euo pipefail
program=$1 name=$2 version=$3 extra=$4 output=$5 built=${6:-} installed=${7:-}

# Help text as roff: a verbatim block, backslashes and leading dots escaped.
verbatim() {
    echo ".nf"
    sed -e 's/\\/\\e/g' -e 's/^\([.'"'"']\)/\\\&\1/' -e 's/-/\\-/g'
    echo ".fi"
}

# The sub-commands listed in a help text, one per line.
subcommands() {
    awk '/^[A-Za-z][A-Za-z ]*:$/ { section = $0; next }
         section == "Subcommands:" && /^  [a-z]/ { print $1 }'
}

# Section for the command path "$@" (program and sub-commands), then its sub-commands.
describe() {
    local help
    help=$("$@" --help 2>&1 | sed "s|^Usage: [^ ]*|Usage: $name|")
    [ -n "$built" ] && help=${help//"$built"/"$installed"}
    if (($# > 1)); then
        echo ".SS \"$name ${*:2}\""
    fi
    verbatim <<<"$help"
    local sub
    for sub in $(subcommands <<<"$help"); do
        describe "$@" "$sub"
    done
}

main_help=$("$program" --help 2>&1)
summary=$(head -n 1 <<<"$main_help" | sed -e "s/^[^:]*: *//" -e 's/-/\\-/g')
upper=$(tr '[:lower:]' '[:upper:]' <<<"$name")
{
    echo ".TH $upper 1 \"\" \"kx72kit $version\" \"KX72 kit\""
    echo ".SH NAME"
    echo "${name//-/\\-} \\- $summary"
    echo ".SH SYNOPSIS"
    echo ".B ${name//-/\\-}"
    echo "[\\fIOPTIONS\\fR]$(subcommands <<<"$main_help" | grep -q . && echo ' \fISUBCOMMAND\fR [\fIOPTIONS\fR]')"
    echo ".SH OPTIONS AND SUB-COMMANDS"
    describe "$program"
    cat "$extra"
} | gzip -9n >"$output.tmp"
mv "$output.tmp" "$output"
