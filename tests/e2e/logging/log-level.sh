#!/usr/bin/env bash
# --log-level on every program: each level name and number taken, the option's value and
# QMD416_LOG_LEVEL's refused with exit 2 and one line naming them, the option winning over the
# variable; the option is listed in every program's --help.
set -euo pipefail
bin="$1"
fail() { echo "log-level: $*" >&2; exit 1; }
export QT_QPA_PLATFORM=offscreen

# program, environment value, arguments, exit code, regex of the first line of standard error
# besides the option's or the variable's name ("" for no line at all)
cases=(
  "qmd416ctl||--log-level debug --version|0|"
  "qmd416ctl||--log-level=3 --version|0|"
  "qmd416ctl||--log-level loud --version|2|loud"
  "qmd416ctl||--log-level|2|log-level"
  "qmd416ctl|8||2|8"
  "qmd416ctl|loud|--log-level info --version|0|"
  "qmd416-sim||--log-level WARNING --version|0|"
  "qmd416-sim||--log-level 9 --version|2|9"
  "qmd416-sim|verbose|--version|2|verbose"
  "qmd416||--log-level notice --version|0|"
  "qmd416||--log-level none --version|2|none"
  "qmd416|x|--version|2|\"x\""
  "qmd416-tango||--log-level error --version|0|"
  "qmd416-tango||--log-level=debug --version|0|"
  "qmd416-tango||--log-level quiet --version|2|quiet"
  "qmd416-tango||--version --log-level|2|log-level needs a value"
  "qmd416-tango|2||2|QMD416_LOG_LEVEL"
  "qmd416-tango|2|--log-level info --version|0|"
)
for c in "${cases[@]}"; do
  IFS='|' read -r program env args want pattern <<<"$c"
  rc=0
  # shellcheck disable=SC2086 # the arguments are words
  err="$(env QMD416_LOG_LEVEL="$env" "$bin/$program" $args 2>&1 >/dev/null)" || rc=$?
  [ "$rc" = "$want" ] || fail "$program $args (QMD416_LOG_LEVEL=$env): exit $rc, not $want: $err"
  if [ -z "$pattern" ]; then
    [ -z "$err" ] || fail "$program $args: said $err"
  else
    first="$(head -1 <<<"$err")"
    grep -qE -- "$pattern" <<<"$first" && grep -qiE -- 'log.level' <<<"$first" ||
      fail "$program $args (QMD416_LOG_LEVEL=$env): '$err' does not name the level and match $pattern"
  fi
done
for program in qmd416 qmd416ctl qmd416-sim qmd416-tango; do
  help=$("$bin/$program" --help)
  grep -q -- '--log-level LEVEL' <<<"$help" || fail "$program --help does not list --log-level"
done
echo "log-level: all good"
