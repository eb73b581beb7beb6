#!/usr/bin/env bash
# Installs the system packages that one or more make targets need; a warm machine pays nothing.
#
#   scripts/install-deps.sh [TARGET...]         TARGET: build, demo, tango, package, format, test, all
#   scripts/install-deps.sh --list [TARGET...]  print the packages of the targets, install nothing
#
#   build    compilers, CMake, Qt, libusb, CLI11, GoogleTest, libtango, help2man (make build)
#   demo     build + Xvfb, xdotool, ImageMagick and a font for the headless demo (make demo)
#   tango    build + TANGO's tools, TangoTest, Starter, TangoAccessControl, PyTango, MariaDB and
#            the TANGO database (make tango-demo)
#   package  build + dpkg-dev, lintian and the validators of the packages' files (make package)
#   format   clang-format (make format, make format-check)
#   test     all of the above + clang with its fuzzing runtime, umockdev, valgrind, Google Benchmark
#            and the serial benchmark's references (make test)
#   all      the same as test (the default)
#
# Needs apt and root, or sudo for an ordinary user.
set -euo pipefail

BUILD=(
  build-essential cmake ninja-build pkg-config ccache
  libgtest-dev libgmock-dev libcli11-dev
  qt6-base-dev qt6-svg-dev qt6-charts-dev libqt6opengl6-dev libgl-dev
  libusb-1.0-0-dev libtango-dev
  help2man
  # The translations: lrelease compiles them into the program; Qt's own German texts.
  qt6-l10n-tools qt6-translations-l10n
)
DEMO=(xvfb xdotool x11-apps imagemagick fonts-liberation)
TANGO=(libtango-tools tango-test python3-tango mariadb-server tango-db tango-starter tango-accesscontrol)
PACKAGE=(dpkg-dev fakeroot file lintian desktop-file-utils appstream shared-mime-info systemd man-db bsdextrautils)
FORMAT=(clang-format)
TEST_ONLY=(
  clang libclang-rt-14-dev
  umockdev libumockdev-dev
  valgrind libbenchmark-dev
  # The desktop tests: a screen reader's view (AT-SPI over a private D-Bus session).
  at-spi2-core dbus python3-pyatspi
  # Only the serial benchmark's references: Qt's serial port and pyserial.
  qt6-serialport-dev python3-serial
)

list=false
if [ "${1:-}" = --list ]; then
  list=true
  shift
fi
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(all)
wanted=()
for target in "${targets[@]}"; do
  case "$target" in
    build) wanted+=("${BUILD[@]}") ;;
    demo) wanted+=("${BUILD[@]}" "${DEMO[@]}") ;;
    tango) wanted+=("${BUILD[@]}" "${TANGO[@]}") ;;
    package) wanted+=("${BUILD[@]}" "${PACKAGE[@]}") ;;
    format) wanted+=("${FORMAT[@]}") ;;
    test | all)
      wanted+=("${BUILD[@]}" "${DEMO[@]}" "${TANGO[@]}" "${PACKAGE[@]}" "${FORMAT[@]}" "${TEST_ONLY[@]}") ;;
    -h | --help)
      sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'
      exit 0 ;;
    *)
      echo "install-deps: unknown target \"$target\" (build, demo, tango, package, format, test or all)" >&2
      exit 2 ;;
  esac
done

if $list; then
  printf '%s\n' "${wanted[@]}" | sort -u
  exit 0
fi

missing=()
for p in "${wanted[@]}"; do
  if [[ " ${missing[*]} " == *" $p "* ]]; then continue; fi
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps: ${missing[*]} missing; run this as root or install sudo" >&2
    exit 1
  fi
  SUDO=sudo
fi
export DEBIAN_FRONTEND=noninteractive
# The TANGO database schema is loaded by scripts/tango-demo.sh into a private MariaDB; the package's
# own set-up would want a running system database, so it is told to leave that alone.
if [[ " ${missing[*]} " == *" tango-db "* ]]; then
  echo "tango-db tango-db/dbconfig-install boolean false" | $SUDO debconf-set-selections
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
