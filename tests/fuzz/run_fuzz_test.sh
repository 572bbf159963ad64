#!/usr/bin/env bash
# Checks run_fuzz.sh with stand-in fuzz targets: the exit status is passed
# on, the scratch folder is removed, and a crash input is kept and named.
set -u
script="$1/tests/fuzz/run_fuzz.sh"
. "$1/tests/support/check.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/scratch"

# A target that passes, and one that writes a crash file where libFuzzer
# would (the -artifact_prefix argument) and fails.
printf '#!/bin/sh\nexit 0\n' > "$tmp/good"
cat > "$tmp/bad" <<'SH'
#!/bin/sh
for a in "$@"; do case "$a" in -artifact_prefix=*) p="${a#-artifact_prefix=}";; esac; done
echo boom > "${p}crash-1234"
exit 77
SH
chmod +x "$tmp/good" "$tmp/bad"

TMPDIR="$tmp/scratch" "$script" "$tmp/good" /nonexistent 1 "$tmp/art" > "$tmp/out" 2>&1
check "a passing run exits 0" 0 $?
check "a passing run leaves no scratch folder" "" "$(ls -A "$tmp/scratch")"

TMPDIR="$tmp/scratch" "$script" "$tmp/bad" /nonexistent 1 "$tmp/art" > "$tmp/out" 2>&1
check "a failing run keeps its status" 77 $?
check "a failing run leaves no scratch folder" "" "$(ls -A "$tmp/scratch")"
check "the crash input is kept" boom "$(cat "$tmp/art/crash-1234" 2>/dev/null)"
check "the crash input is named" 1 "$(grep -c "  $tmp/art/crash-1234" "$tmp/out")"
[ "$fails" -eq 0 ]
