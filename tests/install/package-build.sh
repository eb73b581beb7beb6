#!/usr/bin/env bash
# Builds build/…/qmd416_<version>_amd64.deb with CPack from the built tree and unpacks it into
# ROOT/root (files) and ROOT/control (maintainer scripts) for the package tests.
set -euo pipefail
build="$1" root="$2" version="$3"

rm -rf "$root"
mkdir -p "$root/out"
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$root/out" >"$root/cpack.log" 2>&1; then
  cat "$root/cpack.log"
  exit 1
fi
deb="$root/out/qmd416_${version}_amd64.deb"
if [ ! -f "$deb" ]; then
  echo "package-build: CPack made no $deb:" >&2
  ls -l "$root/out" >&2
  exit 1
fi
dpkg-deb -x "$deb" "$root/root"
dpkg-deb -e "$deb" "$root/control"
ln -sf "$deb" "$root/qmd416.deb"
echo "package-build: $deb"
