#!/usr/bin/env bash
# vellumo-cli's font commands: the faces beside the binary, font matching,
# and text drawn to PNG with ink where every character stands.
set -u
cli="$1"
. "$(dirname "$0")/../support/check.sh"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The six DejaVu faces and their italic twins, in file-name order.
out=$("$cli" fonts | cut -f1-5)
check "fonts" "DejaVu Sans	700	0	sans-serif	0
DejaVu Sans	700	2	sans-serif	0
DejaVu Sans	400	0	sans-serif	0
DejaVu Sans	400	2	sans-serif	0
DejaVu Sans Mono	700	0	monospace	0
DejaVu Sans Mono	700	2	monospace	0
DejaVu Sans Mono	400	0	monospace	0
DejaVu Sans Mono	400	2	monospace	0
DejaVu Serif	700	0	serif	0
DejaVu Serif	700	2	serif	0
DejaVu Serif	400	0	serif	0
DejaVu Serif	400	2	serif	0" "$out"
"$cli" fonts "$tmp" >/dev/null 2>&1
check "fonts in an empty folder" 1 $?

# With only the regular face, bold is synthetic and recorded at 600.
cp "$(dirname "$cli")/DejaVuSans.ttf" "$tmp/a.ttf"
out=$("$cli" find-font 24 700 0 sans-serif '"Arial", "DejaVu Sans"' "$tmp" | grep -E '^(face|weight|synthetic)')
check "synthetic bold" "face=DejaVu Sans
weight=600
synthetic-bold=1
synthetic-italic=0" "$out"
out=$("$cli" find-font 24 400 1 2 'DejaVu Sans' "$tmp" | grep -E '^(italic|synthetic)')
check "synthetic italic" "italic=1
synthetic-bold=0
synthetic-italic=1" "$out"
out=$("$cli" find-font 24 700 0 sans-serif 'DejaVu Sans' | grep '^synthetic-bold')
check "real bold" "synthetic-bold=0" "$out"
"$cli" find-font 24 x 0 2 'DejaVu Sans' >/dev/null 2>&1
check "find-font usage" 2 $?

# Every letter of Russian, Greek and Japanese text leaves ink in its cell,
# and a Japanese character is not drawn as "?".
q=$("$cli" text-png "?" "$tmp/q.png" | grep '^U+' | sed 's/.* ink=//')
for text in "Капитанская дочка" "Ελληνικά γράμματα" "吾輩は猫である"; do
    out=$("$cli" text-png "$text" "$tmp/t.png" --size 32)
    check "text-png exit $text" 0 $?
    check "png written $text" "1" "$([ -s "$tmp/t.png" ] && echo 1)"
    empty=$(echo "$out" | grep '^U+' | grep -v '^U+0020' | grep -c ' ink=0$')
    check "ink for every letter of $text" 0 "$empty"
done
out=$("$cli" text-png "猫" "$tmp/t.png" --size 24 | grep '^U+' | sed 's/.* ink=//')
check "Japanese is not the default character" 1 "$([ "$out" != "$q" ] && [ "$out" -gt 0 ] && echo 1)"
"$cli" text-png "x" "$tmp/t.png" --size 0 >/dev/null 2>&1
check "text-png usage" 2 $?

[ "$fails" -eq 0 ]
