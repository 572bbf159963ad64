#!/usr/bin/env bash
# vellumo-cli script, selection and search: a selection between two window
# points gives the text of the lines between them; whole-word selection;
# sentence and word commands; the search step forward, backward, with and
# without case, and one screen of hits back at a time; every hit of a book
# with its count, across inline markup and soft hyphens; highlights and
# clear. On the shared corpus: Select All equals `vellumo-cli text`, and the
# counts of find-all equal counts made from that text.
set -u
cli="$1"
src="$2"
. "$src/tests/support/check.sh"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

run() { "$cli" script "$@" > "$tmp/out.json"; }
get() { jq -r -s ".[$1] | $2" "$tmp/out.json"; }

{
    printf '<?xml version="1.0" encoding="utf-8"?>\n'
    printf '<FictionBook xmlns:l="http://www.w3.org/1999/xlink"><description><title-info>'
    printf '<book-title>Sel</book-title><lang>en</lang></title-info></description><body><section>'
    printf '<p>Alpha one.</p><p>Beta two.</p><p>Gamma three.</p>'
    printf '<p>He said hello. Then they went home! Was it late?</p>'
    printf '<p>A split Hel<emphasis>lo</emphasis>world and a soft won&#173;der here.</p>'
    for i in $(seq 0 299); do printf '<p>Line %d holds the Needle once.</p>' "$i"; done
    printf '</section></body></FictionBook>\n'
} > "$tmp/sel.fb2"

run "$tmp/sel.fb2" --size 600x800 --font-size 24 <<'EOF'
find Alpha
find Gamma
scroll 0
select 0 10 599 80
select-words 100 10 70 40
sentence first
sentence next
word 2
word -1 start
find-all hello
find-all wonder
find-all needle
find-all Needle case
find-all needle case
highlights
clear
highlights
EOF
check "the first line is at the top" 0 "$(get 0 .pos)"
check "select gives the lines between the points" "Alpha one.
Beta two.
Gamma three." "$(get 3 .text)"
check "select-words widens to whole words" "Alpha one.
Beta" "$(get 4 .text)"
check "sentence first, next" "1 Alpha one. 1 Beta two." "$(get 5 '"\(.result) \(.text)"') $(get 6 '"\(.result) \(.text)"')"
check "word 2 moves the end" "Beta two.
Gamma three." "$(get 7 .text)"
check "word -1 start moves the start back" "one.
Beta two.
Gamma three." "$(get 8 .text)"
check "find-all across inline markup" "2 A split Helloworld and a soft wonder here." "$(get 9 '"\(.count) \(.hits[1].text)"')"
check "find-all across a soft hyphen" 1 "$(get 10 .count)"
check "find-all: count, the first 50 hits, pages" "300 50 0 2" \
    "$(get 11 '"\(.count) \(.hits | length) \(.hits[0].page) \(.hits[49].page)"')"
check "find-all with case" "300 0" "$(get 12 .count) $(get 13 .count)"
check "highlights of the selection" "1" "$(get 14 '[.highlights[] | select(.flags == 1)] | length')"
check "clear leaves no highlight" 0 "$(get 16 '.highlights | length')"

# The search step: a screen of hits, the next screen, back one screen at a
# time, case.
run "$tmp/sel.fb2" --size 600x800 --font-size 24 <<'EOF'
find needle
find needle
find needle
scroll 999999
find needle back
find needle back
find needle back
find Needle case
find needle case
find hello
find wonder
EOF
check "the first screen of hits starts at line 0" "/FictionBook/body/section/p[6]/text().0" "$(get 0 .top)"
check "each step moves down" true "$(jq -s '.[0].pos < .[1].pos and .[1].pos < .[2].pos' "$tmp/out.json")"
check "hits per screen" true "$(jq -s '.[0].hits > 10 and .[0].hits < 200 and .[1].hits > 10' "$tmp/out.json")"
check "backward steps move up one screen each" true \
    "$(jq -s '.[5].pos < .[4].pos and .[6].pos < .[5].pos and (.[5].pos - .[6].pos) < 1000' "$tmp/out.json")"
check "case-sensitive hits" "true 0" "$(get 7 '.hits > 0') $(get 8 .hits)"
check "hits replace the whole selection, one across inline markup" "2 hello
Hello" "$(get 9 '"\(.hits) \(.text)"')"
check "find across a soft hyphen" "1 $(printf 'won\302\255der')" "$(get 10 '"\(.hits) \(.text)"')"

corpus="$src/../shared/corpus"
[ -d "$corpus" ] || corpus="$src/../../shared/corpus"
if [ -f "$corpus/MANIFEST.tsv" ]; then
    # Select All of a small book is its text (blank lines aside: an empty
    # block has no text to select).
    book="$corpus/kapitanskaya-dochka/kapitanskaya-dochka.fb2"
    h=$(echo state | "$cli" script "$book" --size 600x800 | jq .height)
    echo "select 0 0 600 $h" | "$cli" script "$book" --size 600x800 | jq -r .text |
        grep -v '^ *$' > "$tmp/selected.txt"
    "$cli" text "$book" | grep -v '^ *$' > "$tmp/text.txt"
    check "Select All equals the book's text" "" "$(diff "$tmp/selected.txt" "$tmp/text.txt" | head -5)"

    # find-all counts equal counts made from the text of the largest book.
    book="$corpus/kjv-bible/kjv-bible.fb2.zip"
    "$cli" text "$book" > "$tmp/kjv.txt"
    run "$book" --size 800x600 <<'EOF'
find-all the
find-all LORD case
find-all lord case
find Jesus wept
find Jesus wept
find pharaoh back case
find Pharaoh back case
EOF
    check "find-all the" "$(grep -o -i the "$tmp/kjv.txt" | wc -l)" "$(get 0 .count)"
    check "find-all LORD case" "$(grep -o LORD "$tmp/kjv.txt" | wc -l)" "$(get 1 .count)"
    check "find-all lord case" "$(grep -o lord "$tmp/kjv.txt" | wc -l)" "$(get 2 .count)"
    check "find a phrase" "1 Jesus wept" "$(get 3 '"\(.hits) \(.text)"')"
    check "the same find again wraps to it" "1 Jesus wept" "$(get 4 '"\(.hits) \(.text)"')"
    check "find back, case-sensitive" "0 Pharaoh" "$(get 5 .hits) $(get 6 '.text | split("\n") | .[0]')"
fi

exit $((fails > 0))
