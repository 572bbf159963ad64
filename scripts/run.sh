#!/usr/bin/env bash
# Sets the machine up, builds Vellumo (release) and runs the main job on BOOK
# (the sample book when none is given).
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
exec "$build/tools/vellumo-cli/vellumo-cli" show "$book" 30
