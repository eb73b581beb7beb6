#!/usr/bin/env bash
# Builds the Debian packages with CPack from the built tree, as `make package` does, and unpacks
# each into ROOT/PACKAGE/root (files) and ROOT/PACKAGE/control (maintainer scripts), and all of
# them together into ROOT/root, the system that has every package, for the package tests.
set -euo pipefail
build="$1" root="$2" version="$3"
packages=(qmd416 qmd416-tools qmd416-tango qmd416-common)

rm -rf "$root"
mkdir -p "$root/out"
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$root/out" >"$root/cpack.log" 2>&1; then
  cat "$root/cpack.log"
  exit 1
fi
for package in "${packages[@]}"; do
  arch=amd64
  [ "$package" = qmd416-common ] && arch=all
  deb="$root/out/${package}_${version}_${arch}.deb"
  if [ ! -f "$deb" ]; then
    echo "package-build: CPack made no $deb:" >&2
    ls -l "$root/out" >&2
    exit 1
  fi
  mkdir -p "$root/$package/root" "$root/root"
  dpkg-deb -x "$deb" "$root/$package/root"
  dpkg-deb -e "$deb" "$root/$package/control"
  dpkg-deb -x "$deb" "$root/root"
  ln -sf "$deb" "$root/$package.deb"
  echo "package-build: $deb"
done
extra="$(find "$root/out" -maxdepth 1 -name '*.deb' | grep -vcE "/($(IFS='|'; echo "${packages[*]}"))_" || true)"
[ "$extra" = 0 ] || { echo "package-build: packages beyond ${packages[*]}:" >&2; ls "$root/out" >&2; exit 1; }
