#!/usr/bin/env bash
# Installs every system package the project needs; a warm machine pays nothing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  clang libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
  qt6-base-dev qt6-svg-dev qt6-charts-dev libqt6opengl6-dev libgl-dev
  libusb-1.0-0-dev umockdev libumockdev-dev
  xvfb xdotool x11-apps imagemagick fonts-liberation
  valgrind
  help2man desktop-file-utils lintian dpkg-dev fakeroot file man-db bsdextrautils
  libtango-dev libtango-tools tango-test python3-tango mariadb-server tango-db tango-starter tango-accesscontrol
  # Only the serial benchmark's references: Qt's serial port and pyserial.
  qt6-serialport-dev python3-serial
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
# The TANGO database schema is loaded by scripts/tango-demo.sh into a private MariaDB; the package's
# own set-up would want a running system database, so it is told to leave that alone.
echo "tango-db tango-db/dbconfig-install boolean false" | $SUDO debconf-set-selections
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
