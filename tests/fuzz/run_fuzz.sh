#!/usr/bin/env bash
# run_fuzz.sh TARGET SEED_DIR SECONDS [ARTIFACT_DIR]: runs a libFuzzer target
# for a while on a scratch corpus seeded from SEED_DIR (which is only read).
# The scratch folder is removed afterwards; a crash, leak or timeout input is
# kept in ARTIFACT_DIR (default: ./fuzz-artifacts) and its path printed. The
# exit status is the fuzzer's.
set -u
target="$1"; seeds="$2"; seconds="$3"
artifacts="${4:-$PWD/fuzz-artifacts}"
work=$(mktemp -d)
mkdir -p "$work/corpus" "$artifacts"
args=("$work/corpus")
[ -d "$seeds" ] && args+=("$seeds")
# Files already in the artifact folder; what is new afterwards was written
# by this run (modification times are too coarse to tell on some systems).
ls -A "$artifacts" > "$work/before"
"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$artifacts/" -print_final_stats=1 "${args[@]}"
status=$?
found=$(ls -A "$artifacts" | grep -vxF -f "$work/before" | sed "s|^|$artifacts/|")
rm -rf "$work"
if [ -n "$found" ]; then
    echo "run_fuzz: $(basename "$target") exited $status; input kept in:"
    printf '  %s\n' $found
fi
exit $status
