#!/usr/bin/env bash
# scripts/install-deps.sh by target: each target's list holds the build's, `test` holds every
# other target's, and what apt would pull for build, demo and package (dependencies only, as the
# script installs without recommends) has no database server, while the tango target's has one.
set -euo pipefail
script="$1/scripts/install-deps.sh"
fail() { echo "deps-by-target: $*" >&2; exit 1; }

list() { "$script" --list "$@"; }
build="$(list build)"
all="$(list test)"
for target in demo tango package; do
  missing="$(comm -23 <(echo "$build") <(list $target))"
  [ -z "$missing" ] || fail "$target lacks the build's $missing"
done
for target in build demo tango package format; do
  missing="$(comm -23 <(list $target) <(echo "$all"))"
  [ -z "$missing" ] || fail "test lacks $target's $missing"
done
[ "$(list)" = "$all" ] || fail "no target is not the same as test"
rc=0
"$script" --list bogus 2>/dev/null || rc=$?
[ "$rc" = 2 ] || fail "an unknown target exited $rc"

servers='^(mariadb-server|mariadb-server-core|mysql-server|default-mysql-server|postgresql)$'
closure() {
  # shellcheck disable=SC2046 # one word per package
  apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
    --no-enhances $(list "$1") 2>/dev/null | grep -v '^ ' | sort -u
}
for target in build demo package; do
  found="$(closure $target | grep -E "$servers" || true)"
  [ -z "$found" ] || fail "$target would install the database server $found"
done
closure tango | grep -qE "$servers" || fail "the tango target's closure shows no database server (check broken?)"
echo "deps-by-target: all good"
