#!/usr/bin/env bash
# The unpacked package (package-build.sh): every file in its place, lintian without errors and
# without warnings beyond the accepted ones, a valid desktop entry, man pages that carry every
# option of --help, and the installed programs running: --version, the programs without windows
# linking no Qt GUI module, qmd416ctl asking the installed simulator for the status over loopback,
# the device server starting and stopping on loopback.
set -euo pipefail
root="$1" src="$2" version="$3"
tree="$root/root"
deb="$root/qmd416.deb"
fail() { echo "package-check: $*" >&2; exit 1; }

export QMD416_BROADCAST=127.255.255.255

for f in usr/bin/qmd416 usr/bin/qmd416ctl usr/bin/qmd416-sim usr/bin/qmd416-tango \
         usr/share/man/man1/qmd416.1.gz usr/share/man/man1/qmd416ctl.1.gz usr/share/man/man1/qmd416-sim.1.gz \
         usr/share/man/man1/qmd416-tango.1.gz \
         usr/share/qmd416/QMD416.cfg \
         usr/share/applications/qmd416.desktop \
         usr/share/icons/hicolor/scalable/apps/qmd416.svg \
         usr/lib/udev/rules.d/60-qmd416.rules \
         usr/share/bash-completion/completions/qmd416ctl \
         usr/share/doc/qmd416/README.md usr/share/doc/qmd416/copyright usr/share/doc/qmd416/changelog.gz; do
  [ -f "$tree/$f" ] || fail "missing /$f"
done

# Package metadata: dependencies found by shlibdeps, the udev reload after installing.
depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libqt6widgets6 libqt6core6 libusb-1.0-0 libc6 libtango9; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
grep -q 'udevadm control --reload-rules' "$root/control/postinst" || fail "postinst does not reload udev rules"

# lintian: no errors; a warning only when listed with its reason.
accepted="$src/packaging/debian/lintian-accepted"
lintian_out="$(lintian --tag-display-limit 0 "$deb" 2>&1 || true)"
echo "$lintian_out"
if grep -q '^E: ' <<<"$lintian_out"; then fail "lintian reports errors"; fi
while read -r level _ tag _; do
  [ "$level" = "W:" ] || continue
  grep -q "^${tag}:" "$accepted" || fail "lintian warning $tag is not in packaging/debian/lintian-accepted"
done <<<"$lintian_out"

desktop-file-validate "$tree/usr/share/applications/qmd416.desktop" || fail "desktop entry not valid"

# qmd416ctl's commands, as its help lists them.
ctl_commands=(discover status report "config send" "config read" "config diff" boot switch "misc read" "misc write"
              ports inspect)
for command in "${ctl_commands[@]}"; do
  "$tree/usr/bin/qmd416ctl" --help | grep -qF -- "$command" || fail "qmd416ctl --help does not list $command"
done

# Each man page names every option its program's --help names (qmd416ctl's: also each command's).
help_of() {
  "$tree/usr/bin/$1" --help
  if [ "$1" = qmd416ctl ]; then
    for command in "${ctl_commands[@]}"; do
      # shellcheck disable=SC2086 # the two-word commands are two arguments
      "$tree/usr/bin/qmd416ctl" help $command
    done
  fi
}
for program in qmd416 qmd416ctl qmd416-sim qmd416-tango; do
  page="$(MANWIDTH=200 man -l "$tree/usr/share/man/man1/$program.1.gz" 2>/dev/null | col -b)"
  for option in $(help_of "$program" | grep -o -- '--[a-z][a-z0-9-]*' | sort -u); do
    grep -q -- "$option" <<<"$page" || fail "man page of $program lacks $option"
  done
done

# The installed programs run from the unpacked tree.
for program in qmd416 qmd416ctl qmd416-sim qmd416-tango; do
  out="$("$tree/usr/bin/$program" --version)" || fail "$program --version failed"
  [[ "$out" == "$program $version" ]] || fail "$program --version is not \"$program $version\": $out"
done
# The programs without windows link neither Qt's widgets nor its GUI module.
for program in qmd416ctl qmd416-sim qmd416-tango; do
  if ldd "$tree/usr/bin/$program" | grep -E 'libQt6(Widgets|Gui)'; then
    fail "$program links Qt's widgets or GUI module"
  fi
done

log="$(mktemp)"
"$tree/usr/bin/qmd416-sim" --port 0 --netfinder-port 0 --no-serial >"$log" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null || true; wait $sim 2>/dev/null || true; rm -f "$log"' EXIT
for _ in $(seq 100); do
  grep -q '^ready' "$log" && break
  kill -0 $sim 2>/dev/null || { cat "$log"; fail "qmd416-sim did not start"; }
  sleep 0.1
done
port="$(sed -n 's/^instrument 1:.* udp=127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log")"
[ -n "$port" ] || { cat "$log"; fail "no UDP port from qmd416-sim"; }
status="$("$tree/usr/bin/qmd416ctl" --udp "127.0.0.1:$port" status)" || fail "qmd416ctl status failed"
echo "$status"
grep -q 'Det Temp' <<<"$status" || fail "qmd416ctl status printed no status table"

# The installed device server starts without a database on loopback and stops on SIGTERM.
tango_port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
tango_log="$(mktemp)"
"$tree/usr/bin/qmd416-tango" package -nodb -dlist test/qmd416/package -ORBendPoint "giop:tcp:127.0.0.1:$tango_port" \
  >"$tango_log" 2>&1 &
tango=$!
for _ in $(seq 100); do
  grep -q '^Ready to accept request' "$tango_log" && break
  kill -0 $tango 2>/dev/null || { cat "$tango_log"; fail "qmd416-tango did not start"; }
  sleep 0.1
done
grep -q '^Ready to accept request' "$tango_log" || { cat "$tango_log"; kill $tango; fail "qmd416-tango not ready"; }
kill -TERM $tango
tango_rc=0
wait $tango || tango_rc=$?
rm -f "$tango_log"
[ "$tango_rc" = 0 ] || fail "qmd416-tango exited with $tango_rc after SIGTERM"

# The completion completes the command names.
words="$(bash -c 'source "$1"; COMP_WORDS=(qmd416ctl --udp 127.0.0.1 con); COMP_CWORD=3; _qmd416ctl; echo "${COMPREPLY[*]}"' _ \
         "$tree/usr/share/bash-completion/completions/qmd416ctl")"
[ "$words" = "config" ] || fail "completion of 'con' gave '$words'"
# ... and offers every option each command's help names.
for command in "${ctl_commands[@]}"; do
  # shellcheck disable=SC2086 # the two-word commands are two words of the line
  offered="$(bash -c 'source "$1"; shift; COMP_WORDS=(qmd416ctl "$@" --); COMP_CWORD=$(($# + 1)); _qmd416ctl
                      echo "${COMPREPLY[*]}"' _ "$tree/usr/share/bash-completion/completions/qmd416ctl" $command)"
  # shellcheck disable=SC2086
  for option in $("$tree/usr/bin/qmd416ctl" help $command | grep -o -- '--[a-z][a-z0-9-]*' | sort -u); do
    [[ " $offered " == *" $option "* ]] || fail "completion of 'qmd416ctl $command --' lacks $option"
  done
done
echo "package-check: all good"
