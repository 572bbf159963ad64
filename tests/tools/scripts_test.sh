#!/usr/bin/env bash
# Checks scripts/setup.sh, run.sh and test.sh with stand-ins for the system
# tools on the PATH (nothing is installed or built): sudo gets the
# non-interactive setting, a failing build shows its output, and which
# targets each script builds.
set -u
src="$1"
. "$src/tests/support/check.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
bin="$tmp/bin"
mkdir "$bin"
shim() {  # NAME BODY
    printf '#!/bin/sh\n%s\n' "$2" > "$bin/$1"
    chmod +x "$bin/$1"
}
shim id 'echo 1000'
shim sudo 'echo "sudo $*" >> "$CALLS"'
shim apt-get 'echo "apt-get $*" >> "$CALLS"'
shim cmake 'echo "cmake $*" >> "$CALLS"
prev=
for a in "$@"; do [ "$prev" = -B ] && mkdir -p "$a"; prev="$a"; done
case "$*" in *--build*) [ -n "${BUILD_FAILS:-}" ] && { echo "error: the build broke here"; exit 2; };; esac
exit 0'
shim ctest 'echo "ctest $*" >> "$CALLS"'
export CALLS="$tmp/calls"

# Nothing installed: setup installs through sudo, non-interactively.
shim dpkg-query 'exit 1'
: > "$CALLS"
PATH="$bin:$PATH" bash "$src/scripts/setup.sh" 2>/dev/null
check "setup exits 0" 0 $?
check "sudo apt-get runs non-interactively" 2 \
    "$(grep -c '^sudo DEBIAN_FRONTEND=noninteractive apt-get' "$CALLS")"
check "clang-format is installed" 1 "$(grep -c '^sudo.* install .*clang-format' "$CALLS")"
check "the window test's tools are installed" 1 \
    "$(grep -c '^sudo.* install .*qt6-base-dev.*desktop-file-utils.*xvfb.*xdotool.*imagemagick' "$CALLS")"

# Everything installed from here on.
shim dpkg-query 'echo "install ok installed"'

: > "$CALLS"
out=$(BUILD_FAILS=1 PATH="$bin:$PATH" bash "$src/scripts/run.sh" 2>&1)
check "run exits 1 when the build fails" 1 $?
check "run shows the failing build's output" 1 "$(grep -c 'error: the build broke here' <<<"$out")"
check "run does not build the benchmarks" 1 "$(grep -c '^cmake -S.*-DVELLUMO_BENCH=OFF' "$CALLS")"

out=$(env -u DISPLAY -u WAYLAND_DISPLAY PATH="$bin:$PATH" bash "$src/scripts/run.sh" 2>&1)
check "run without a display says so" 1 "$(grep -c '^run: no display' <<<"$out")"

: > "$CALLS"
PATH="$bin:$PATH" bash "$src/scripts/test.sh" >/dev/null 2>&1
check "test exits 0" 0 $?
check "the fuzz tree builds only the fuzz targets" 1 \
    "$(grep -c '^cmake --build .*build/fuzz .*--target fuzz_targets' "$CALLS")"
check "the sanitizer build has no benchmarks" 1 \
    "$(grep -c '^cmake -S.*-DVELLUMO_SANITIZE=ON.*-DVELLUMO_BENCH=OFF' "$CALLS")"
check "ctest runs" 1 "$(grep -c '^ctest' "$CALLS")"
[ "$fails" -eq 0 ]
