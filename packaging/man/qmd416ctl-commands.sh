#!/bin/sh
# Writes the help2man include of qmd416ctl's COMMANDS section: one entry per command, made from
# that command's own usage (qmd416ctl help COMMAND, up to the instrument options every command
# shares and the OPTIONS section lists): its synopsis as the entry's head, its text, and its own
# options (--watch, --dir, --nosave, ...) as a list under it.
set -e
ctl="$1" out="$2"
{
  echo "[COMMANDS]"
  printf '%s\n' 'INSTRUMENT is one of the instrument options below (\fB\-\-udp\fR, \fB\-\-serial\fR,' \
    '\fB\-\-usb\fR, \fB\-\-usb\-sim\fR). \fBqmd416ctl help\fR (or \fB\-\-help\fR) prints the overview,' \
    '\fBqmd416ctl help\fR \fICOMMAND\fR (or \fICOMMAND\fR \fB\-\-help\fR) the usage of one command.'
  for command in discover status report "config send" "config read" "config diff" boot switch "misc read" "misc write" ports inspect; do
    # shellcheck disable=SC2086 # the two-word commands are two arguments
    "$ctl" help $command | sed -e '/^Instrument (one of):/,$d' | awk -v command="$command" '
      function esc(s) { gsub(/\\/, "\\e", s); gsub(/-/, "\\-", s); return s }
      function text(s) { gsub(/\\/, "\\e", s); sub(/^[.\047]/, "\\\\\\&&", s); return s }
      function flush() {
        if (tag == "") return
        print ".TP"
        n = index(tag, " ")
        if (n == 0) print "\\fB" esc(tag) "\\fR"
        else print "\\fB" esc(substr(tag, 1, n - 1)) "\\fR \\fI" esc(substr(tag, n + 1)) "\\fR"
        print text(body)
        tag = ""
      }
      NR == 1 { usage = $0; sub(/^Usage: qmd416ctl /, "", usage); part = "usage"; next }
      part == "usage" && /^ +[^ ]/ { line = $0; sub(/^ +/, "", line); usage = usage " " line; next }
      part == "usage" {
        print ".TP"
        print "\\fB" esc(command) "\\fR" esc(substr(usage, length(command) + 1))
        part = "text"; next
      }
      part == "text" && /^  -/ { print ".RS"; part = "options" }
      part == "text" && $0 == "" { gap = 1; next }
      part == "text" { if (gap) print ".IP"; gap = 0; print text($0); next }
      part == "options" && /^  -/ {
        flush()
        tag = substr($0, 3, 21); sub(/ +$/, "", tag)
        body = substr($0, 25); next
      }
      part == "options" && /^   +[^ ]/ { line = $0; sub(/^ +/, "", line); body = body " " line; next }
      END { flush(); if (part == "options") print ".RE" }'
  done
} >"$out"
