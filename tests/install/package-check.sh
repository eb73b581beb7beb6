#!/usr/bin/env bash
# The unpacked packages (package-build.sh): each package's files and only its own, Depends that
# keep TANGO off the desktop and Qt's GUI off the device server and the tools, lintian without
# errors and without warnings beyond the accepted ones, valid desktop entries, AppStream data and
# MIME type, man pages with their sections that carry every option and environment variable of
# --help (qmd416ctl's: one COMMANDS entry per command), and the installed programs running:
# --version, qmd416ctl and the Python module asking the installed simulator for the status over
# loopback, the device
# server starting and stopping on loopback, the completion.
set -euo pipefail
root="$1" src="$2" version="$3" deb_version="$4"
tree="$root/root"
fail() { echo "package-check: $*" >&2; exit 1; }

export QMD416_BROADCAST=127.255.255.255

# What each package holds: every file listed, and nothing else (so a file cannot slip into the
# wrong package unnoticed).
declare -A files
files[qmd416]="usr/bin/qmd416 usr/share/man/man1/qmd416.1.gz usr/share/applications/qmd416.desktop
  usr/share/icons/hicolor/scalable/apps/qmd416.svg usr/share/metainfo/example.halvex.qmd416.metainfo.xml"
files[qmd416-tools]="usr/bin/qmd416ctl usr/bin/qmd416-sim usr/share/man/man1/qmd416ctl.1.gz
  usr/share/man/man1/qmd416-sim.1.gz usr/share/bash-completion/completions/qmd416ctl
  usr/share/applications/qmd416-capture.desktop
  usr/lib/systemd/system/qmd416-monitor@.service usr/share/qmd416/monitor.env"
files[qmd416-tango]="usr/bin/qmd416-tango usr/share/man/man1/qmd416-tango.1.gz
  usr/lib/systemd/system/qmd416-tango@.service usr/share/qmd416/tango.env usr/share/doc/qmd416-tango/README.md"
files[qmd416-common]="usr/share/qmd416/QMD416.cfg usr/lib/udev/rules.d/60-qmd416.rules
  usr/share/mime/packages/qmd416.xml usr/share/doc/qmd416-common/README.md"
# The Python module, where Debian's python3 finds it, its native part named for that python3.
pymod=usr/lib/python3/dist-packages/qmd416
ext="$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')"
files[python3-qmd416]="$pymod/__init__.py $pymod/instrument.py $pymod/records.py $pymod/_native$ext"
for package in "${!files[@]}"; do
  expected="$(for f in ${files[$package]} usr/share/doc/$package/copyright usr/share/doc/$package/changelog.Debian.gz; do
                echo "$f"; done | sort)"
  actual="$(cd "$root/$package/root" && find . -type f -o -type l | sed 's|^\./||' | sort)"
  [ "$expected" = "$actual" ] || fail "$package holds other files than expected:
$(diff <(echo "$expected") <(echo "$actual") || true)"
done

# Depends, as shlibdeps found them, and what each package must keep out.
depends_of() { dpkg-deb -f "$root/$1.deb" Depends; }
check_depends() { # PACKAGE "needed..." "refused regex"
  local package="$1" needed="$2" refused="$3" depends
  depends="$(depends_of "$package")"
  for lib in $needed; do
    [[ "$depends" == *"$lib"* ]] || fail "$package: Depends lacks $lib: $depends"
  done
  if [ -n "$refused" ] && grep -qE "$refused" <<<"$depends"; then
    fail "$package: Depends names $(grep -oE "$refused" <<<"$depends" | head -1): $depends"
  fi
}
common="qmd416-common (= $deb_version)"
check_depends qmd416 "libqt6widgets6 libqt6core6 libusb-1.0-0 libc6" 'tango|omniorb|omnithread|mariadb|mysql'
# qmd416ctl serves the metrics of its watch over HTTP with QtNetwork (no GUI module).
check_depends qmd416-tools "libqt6core6 libqt6network6 libusb-1.0-0 libc6" 'libqt6(gui|widgets|charts|svg)|tango|omniorb|mariadb'
check_depends qmd416-tango "libtango9 libqt6core6 libusb-1.0-0 libc6" 'libqt6(gui|widgets|charts|svg)|mariadb|mysql'
check_depends python3-qmd416 "libqt6core6 libusb-1.0-0 libc6 python3 (>= 3" \
  'libqt6(gui|widgets|charts|svg)|tango|omniorb|mariadb|mysql'
for package in qmd416 qmd416-tools qmd416-tango python3-qmd416; do
  [[ "$(depends_of $package)" == *"$common"* ]] || fail "$package does not depend on $common"
done
# The native part is built for one python3: the package says which, and no other.
py="$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')"
[[ "$(depends_of python3-qmd416)" == *"python3 (>= $py~)"* ]] || fail "python3-qmd416 does not need python3 $py"
for field in Breaks Replaces; do
  [ -z "$(dpkg-deb -f "$root/python3-qmd416.deb" $field)" ] || fail "python3-qmd416 has $field (it takes nothing over)"
done
[ -z "$(depends_of qmd416-common)" ] || fail "qmd416-common has Depends: $(depends_of qmd416-common)"
[ "$(dpkg-deb -f "$root/qmd416-common.deb" Architecture)" = all ] || fail "qmd416-common is not Architecture: all"
# The split packages take over the files of revision 1, the one package qmd416 that held them all.
for package in qmd416-tools qmd416-tango qmd416-common; do
  for field in Breaks Replaces; do
    [ "$(dpkg-deb -f "$root/$package.deb" $field)" = "qmd416 (<< $deb_version)" ] ||
      fail "$package: $field is not qmd416 (<< $deb_version)"
  done
done
grep -q 'udevadm control --reload-rules' "$root/qmd416-common/control/postinst" ||
  fail "qmd416-common's postinst does not reload udev rules"

# lintian: no errors; a warning only when listed with its reason.
accepted="$src/packaging/debian/lintian-accepted"
lintian_out="$(lintian --tag-display-limit 0 "$root"/out/*.deb 2>&1 || true)"
echo "$lintian_out"
if grep -q '^E: ' <<<"$lintian_out"; then fail "lintian reports errors"; fi
while read -r level _ tag _; do
  [ "$level" = "W:" ] || continue
  grep -q "^${tag}:" "$accepted" || fail "lintian warning $tag is not in packaging/debian/lintian-accepted"
done <<<"$lintian_out"

for entry in qmd416 qmd416-capture; do
  desktop-file-validate "$tree/usr/share/applications/$entry.desktop" || fail "desktop entry $entry not valid"
done
# The AppStream data: valid (without the network), for the desktop entry and program shipped.
metainfo="$tree/usr/share/metainfo/example.halvex.qmd416.metainfo.xml"
appstreamcli validate --no-net --pedantic "$metainfo" || fail "AppStream data not valid"
grep -q '<launchable type="desktop-id">qmd416.desktop</launchable>' "$metainfo" || fail "AppStream launchable"
grep -q "<release version=\"${version}\"" "$metainfo" || fail "AppStream data lacks the release $version"
# The MIME type: a database built from the package's file knows capture files by name, and the
# inspector entry opens that type.
mime="$(mktemp -d)"
trap 'rm -rf "$mime"' EXIT
mkdir -p "$mime/mime/packages"
cp "$tree/usr/share/mime/packages/qmd416.xml" "$mime/mime/packages/"
XDG_DATA_HOME="$mime" update-mime-database "$mime/mime" 2>&1 | tee "$mime/log"
[ ! -s "$mime/log" ] || fail "update-mime-database complained about qmd416.xml"
grep -qx '60:application/x-qmd416-capture:Packet_\*\.hm:cs' "$mime/mime/globs2" ||
  fail "the MIME database has no glob Packet_*.hm: $(cat "$mime/mime/globs2")"
grep -qx 'MimeType=application/x-qmd416-capture;' "$tree/usr/share/applications/qmd416-capture.desktop" ||
  fail "the inspector entry does not open capture files"

# qmd416ctl's commands, as its help lists them.
ctl_commands=(discover status report "config send" "config read" "config diff" boot switch "misc read" "misc write"
              ports inspect)
ctl_help=$("$tree/usr/bin/qmd416ctl" --help)
for command in "${ctl_commands[@]}"; do
  grep -qF -- "$command" <<<"$ctl_help" || fail "qmd416ctl --help does not list $command"
done

# Each man page has its sections and names every option and environment variable that its
# program's --help names (qmd416ctl's: also each command's); qmd416ctl's COMMANDS has an entry
# for each command.
help_of() {
  "$tree/usr/bin/$1" --help
  if [ "$1" = qmd416ctl ]; then
    for command in "${ctl_commands[@]}"; do
      # shellcheck disable=SC2086 # the two-word commands are two arguments
      "$tree/usr/bin/qmd416ctl" help $command
    done
  fi
}
# The text of one section of a rendered page: from its heading to the next one.
section_of() { awk -v name="$2" '/^[A-Z]/ { inside = ($0 == name) } inside' <<<"$1"; }
for program in qmd416 qmd416ctl qmd416-sim qmd416-tango; do
  page="$(MANWIDTH=200 man -l "$tree/usr/share/man/man1/$program.1.gz" 2>/dev/null | col -b)"
  sections=(NAME SYNOPSIS DESCRIPTION OPTIONS FILES ENVIRONMENT "EXIT STATUS" EXAMPLES "SEE ALSO")
  [ "$program" != qmd416ctl ] || sections+=(COMMANDS)
  for section in "${sections[@]}"; do
    grep -qx -- "$section" <<<"$page" || fail "man page of $program lacks the section $section"
  done
  help="$(help_of "$program" 2>&1)"
  for option in $(grep -o -- '--[a-z][a-z0-9-]*' <<<"$help" | sort -u); do
    grep -q -- "$option" <<<"$page" || fail "man page of $program lacks $option"
  done
  environment="$(section_of "$page" ENVIRONMENT)"
  for variable in $(grep -oE 'QMD416_[A-Z_]+' <<<"$help" | sort -u); do
    grep -q -- "$variable" <<<"$environment" || fail "man page of $program: ENVIRONMENT lacks $variable"
  done
  if [ "$program" = qmd416ctl ]; then
    commands="$(section_of "$page" COMMANDS)"
    for command in "${ctl_commands[@]}"; do
      grep -qE "^ {7}$command( |$)" <<<"$commands" || fail "man page of qmd416ctl: COMMANDS has no entry $command"
    done
  fi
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
trap 'kill $sim 2>/dev/null || true; wait $sim 2>/dev/null || true; rm -rf "$log" "$mime"' EXIT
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
# The installed Python module, from the unpacked tree alone, reads the same instrument.
serial="$(PYTHONPATH="$tree/usr/lib/python3/dist-packages" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c '
import sys, qmd416
assert qmd416.__file__.startswith(sys.argv[2]), qmd416.__file__
with qmd416.open(udp="127.0.0.1", port=int(sys.argv[1]), loopback_only=True) as array:
    s = array.status()
    assert "Det Temp" in s.table
    print(s.serial_number)' "$port" "$tree")" || fail "the installed Python module could not read the status"
[ "$serial" = 1234 ] || fail "the installed Python module read serial number $serial"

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
