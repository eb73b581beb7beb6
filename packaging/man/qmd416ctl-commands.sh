#!/bin/sh
# Writes the help2man include of qmd416ctl: each command's own usage (qmd416ctl help COMMAND, up to
# the instrument options every command shares), so that the man page also carries the command
# options (--watch, --dir, --nosave, ...) that the general --help leaves to COMMAND --help.
set -e
ctl="$1" out="$2"
{
  echo "[COMMANDS IN DETAIL]"
  for command in discover status report "config send" "config read" "config diff" boot switch "misc read" "misc write" ports inspect; do
    echo ".SS $command"
    echo ".nf"
    # shellcheck disable=SC2086 # the two-word commands are two arguments
    "$ctl" help $command | sed -e '/^Instrument (one of):/,$d' -e 's/\\/\\e/g' -e 's/^\([.'"'"']\)/\\\&\1/'
    echo ".fi"
  done
} >"$out"
