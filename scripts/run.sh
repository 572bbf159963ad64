#!/usr/bin/env bash
# Sets the machine up, builds Vellumo (release) and opens BOOK (the sample
# book when none is given) in the reader program vellumo. Without a display
# (DISPLAY and WAYLAND_DISPLAY unset) it says so, draws the book's first
# screen into a PNG with vellumo-cli, says where, then shows the book's
# properties, contents and first lines.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"

# The build's output goes to a log, printed when the build fails.
build="$root/build/release"
mkdir -p "$build"
log="$build/build.log"
if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELLUMO_TESTS=OFF \
         -DVELLUMO_BENCH=OFF && cmake --build "$build" --parallel "$(nproc)"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "run: the build failed (log: $log)" >&2
    exit 1
fi

book="${1:-$root/samples/kapitanskaya-dochka.mobi}"
app="$build/app/vellumo"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    if [ -x "$app" ]; then exec "$app" "$book"; fi
    echo "run: the reader program was not built (Qt 6 missing?); showing the book in the terminal" >&2
else
    echo "run: no display (DISPLAY and WAYLAND_DISPLAY are unset); drawing the first screen instead" >&2
fi
cli="$build/tools/vellumo-cli/vellumo-cli"
png="${TMPDIR:-/tmp}/vellumo-$(basename "$book").png"
if "$cli" render "$book" -o "$png" --size 600x800; then
    echo "first screen: $png"
else
    echo "run: the first screen could not be drawn" >&2
fi
exec "$cli" show "$book" 30
