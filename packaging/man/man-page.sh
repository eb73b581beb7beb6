#!/bin/sh
# Makes the man page of one program from its --help (help2man), the program's include of the
# sections --help does not hold (packaging/man/PROGRAM.h2m: FILES, ENVIRONMENT, EXIT STATUS,
# EXAMPLES, SEE ALSO) and, for qmd416ctl, the COMMANDS section made from each command's usage.
# help2man files the option groups of --help under DESCRIPTION; they move under OPTIONS here, and
# qmd416ctl's one-line command list gives way to its COMMANDS section.
#
#   man-page.sh HELP2MAN PROGRAM NAME VERSION SOURCE_DIR OUT [EXTRA_INCLUDE]
set -eu
help2man="$1" program="$2" name="$3" version="$4" src="$5" out="$6" extra="${7:-}"
base="$(basename "$program")"
set -- --no-info --no-discard-stderr --version-string="$version" --name="$name" --source=Halvex \
  --manual=QMD416 --include="$src/packaging/man/$base.h2m"
[ -z "$extra" ] || set -- "$@" --include="$extra"
QT_QPA_PLATFORM=offscreen "$help2man" "$@" --output="$out.raw" "$program"
# Two passes over the raw page: the first keeps the COMMANDS section aside, the second puts it
# before OPTIONS.
awk '
  FNR == NR {
    if (/^\.SH/) keep = ($2 == "COMMANDS")
    if (keep) commands = commands $0 "\n"
    next
  }
  /^\.SH/ { dropping = 0; skipping = ($2 == "COMMANDS") }
  skipping { next }
  /^\.SS "Commands:"/ { dropping = 1; next }
  dropping && /^\.SS/ { dropping = 0 }
  dropping { next }
  /^\.SH OPTIONS/ && !options { printf "%s", commands; options = 1 }
  # The first option group of --help begins OPTIONS (when help2man did not make it).
  /^\.SS/ && !options && section == "DESCRIPTION" { printf "%s", commands; print ".SH OPTIONS"; options = 1 }
  /^\.SH/ { section = $2 }
  { print }
' "$out.raw" "$out.raw" >"$out"
rm -f "$out.raw"
