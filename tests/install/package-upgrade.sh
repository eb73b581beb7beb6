#!/usr/bin/env bash
# The upgrade from revision 1, one package qmd416 that held every program, to the split packages,
# in a scratch dpkg database (dpkg --root; unpacking only, so no maintainer script runs): the new
# packages unpacked over it in the order apt may choose, tools, server and common first, take over
# its files without a conflict, and once the new qmd416 is unpacked every file belongs to the one
# package that ships it now.
set -euo pipefail
root="$1" version="$2"
fail() { echo "package-upgrade: $*" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Revision 1's files: the programs, pages, data and its doc folder, as that package laid them out.
old="$work/old"
mkdir -p "$old/DEBIAN"
(cd "$root/root" && find usr -type f ! -path 'usr/share/doc/*' ! -name '*.metainfo.xml' ! -name 'qmd416-capture.desktop' \
   ! -name 'qmd416.xml' ! -name 'qmd416-tango@.service' ! -name tango.env) | while read -r f; do
  mkdir -p "$old/$(dirname "$f")"
  cp "$root/root/$f" "$old/$f"
done
mkdir -p "$old/usr/share/doc/qmd416"
cp "$root/root/usr/share/doc/qmd416-common/README.md" "$old/usr/share/doc/qmd416/README.md"
cp "$root/root/usr/share/doc/qmd416/copyright" "$old/usr/share/doc/qmd416/copyright"
gzip -9nc </dev/null >"$old/usr/share/doc/qmd416/changelog.gz"
cat >"$old/DEBIAN/control" <<CONTROL
Package: qmd416
Version: $version
Architecture: amd64
Maintainer: Halvex QMD416 support <support@halvex.example>
Description: controller for the QMD416 X-ray detector array (every program)
CONTROL
dpkg-deb --root-owner-group -b "$old" "$work/qmd416-old.deb" >/dev/null

db="$work/root"
mkdir -p "$db/var/lib/dpkg/info" "$db/var/lib/dpkg/updates" "$db/var/lib/dpkg/triggers"
touch "$db/var/lib/dpkg/status" "$db/var/lib/dpkg/available"
unpack() {
  dpkg --root="$db" --force-not-root --force-script-chrootless --force-depends --no-triggers --unpack "$@" \
    >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg --unpack $* failed"; }
}
unpack "$work/qmd416-old.deb"
unpack "$root/qmd416-tools.deb" "$root/qmd416-tango.deb" "$root/qmd416-common.deb"
unpack "$root/qmd416.deb"

for package in qmd416 qmd416-tools qmd416-tango qmd416-common; do
  while read -r f; do
    owner="$(dpkg --root="$db" -S "/$f" 2>/dev/null | sed 's/: .*//')"
    [ "$owner" = "$package" ] || fail "/$f belongs to '$owner', not $package"
  done < <(cd "$root/$package/root" && find usr -type f)
done
[ ! -e "$db/usr/share/doc/qmd416/changelog.gz" ] || fail "revision 1's changelog.gz is still there"
echo "package-upgrade: all good"
