#!/usr/bin/env bash
# vellumo-cli settings and the settings side of vellumo-cli script: the
# settings after construction against their golden dump; every doCommand
# code the view serves (100-130, 136, 137; the selection commands have their
# own test) reached from a script with its effect; set and settings.
set -u
cli="$1"
src="$2"
. "$src/tests/support/check.sh"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

run() { "$cli" script "$@" > "$tmp/out.json"; }
get() { jq -r -s ".[$1] | $2" "$tmp/out.json"; }
# setting N KEY: the value of KEY in the "settings" object of line N.
setting() { get "$1" ".settings[\"$2\"]"; }

"$cli" settings > "$tmp/settings.txt"
check "settings exits 0" 0 $?
check "settings after construction equal the golden dump" "" \
    "$(diff "$src/tests/view/data/default_settings.txt" "$tmp/settings.txt")"

# Two chapters of paragraphs; the first paragraph links to chapter 2.
{
    printf '<?xml version="1.0" encoding="utf-8"?>\n'
    printf '<FictionBook xmlns:l="http://www.w3.org/1999/xlink"><description><title-info>'
    printf '<book-title>Tales</book-title><lang>en</lang></title-info></description><body>'
    for c in 1 2; do
        printf '<section id="c%d"><title><p>Chapter %d</p></title>' "$c" "$c"
        printf '<p>See <a l:href="#c%d">the other one</a> or <a l:href="#c%d">this</a>.</p>' \
            "$((3 - c))" "$c"
        for i in $(seq 1 40); do
            printf '<p>Paragraph %d of chapter %d, with words enough to fill a line or two.</p>' "$i" "$c"
        done
        printf '</section>'
    done
    printf '</body></FictionBook>\n'
} > "$tmp/tales.fb2"

# ---- scroll mode: moves, history, links, chapters, bookmarks, zoom -------------
run "$tmp/tales.fb2" --size 600x800 --font-size 24 <<'EOF'
cmd 103
cmd 102
cmd 104 2
cmd 101 1
cmd 127 100
cmd 111 500
cmd 110
cmd 100
cmd 106
cmd 105
cmd 119 0
cmd 121
cmd 107
cmd 108
cmd 109
cmd 118 -1
cmd 116 5
cmd 100
cmd 117 5
cmd 113
settings
cmd 114
cmd 124 3
cmd 125
EOF
height=$(get 0 .height)
check "103 a screen on" 800 "$(get 0 .pos)"
check "102 a screen back" "0 1" "$(get 1 '[.pos, .result] | join(" ")')"
check "104 two lines of 36" 72 "$(get 2 .pos)"
check "101 one line back" 36 "$(get 3 .pos)"
check "127 scrolls by pixels" "136 1" "$(get 4 '[.pos, .result] | join(" ")')"
check "111 goes to a position" 500 "$(get 5 .pos)"
check "110 goes to the end" $((height - 800)) "$(get 6 .pos)"
check "100 goes to the start" 0 "$(get 7 .pos)"
check "106 back to the end" "$((height - 800)) 1" "$(get 8 '[.pos, .result] | join(" ")')"
check "105 forward to the start again" true "$(get 9 '.pos < 36 and .result == 1')"
check "119 to scroll value 0" 0 "$(get 10 .pos)"
check "121 107 108 return 1" "1 1 1" "$(get '11,12,13' .result | tr '\n' ' ' | sed 's/ $//')"
check "109 follows the first link to chapter 2" true "$(get 14 '.pos > 1000')"
check "118 -1 back to chapter 1" "0 1" "$(get 15 '[.page, .result] | join(" ")')"
at=$(get 16 .top)
check "117 goes to bookmark 5 saved by 116" "$at" "$(get 18 .top)"
check "113 zooms in to 29" 29 "$(setting 20 qlengine.font.size)"
check "113 keeps the position" "$at" "$(get 20 .top)"
check "114 zooms out again" "$(get 18 .height)" "$(get 21 .height)"
check "124 and 125 do nothing" "1 $at 1 $at" \
    "$(get '22,23' '[.result, .top] | join(" ")' | tr '\n' ' ' | sed 's/ $//')"

# ---- pages mode, rotation, bold, the document options, set --------------------
run "$tmp/tales.fb2" --size 600x800 --font-size 24 <<'EOF'
settings
cmd 120
cmd 129 3
cmd 112 1
cmd 106
cmd 127 50
cmd 122
cmd 122 3
cmd 123 6
cmd 126
settings
cmd 126
cmd 128
cmd 130 0
cmd 137 2
settings
cmd 120
settings
set qlengine.font.size 40
set font.color.default 0x00FF0000
set qlengine.page.margin.top 25
set styles.def.align text-align: right
settings
EOF
check "the mode setting says pages before any toggle" 1 "$(setting 0 qlengine.page.view.mode)"
check "120 switches to pages" true "$(get 1 '.pages > 3')"
check "129 shows page 3" 3 "$(get 2 .page)"
check "112 shows page 1" 1 "$(get 3 .page)"
check "106 back to page 3 (112 saved it)" 3 "$(get 4 .page)"
check "127 is ignored in pages mode" "3 1" "$(get 5 '[.page, .result] | join(" ")')"
check "122 and 123 return 1" "1 1 1" "$(get '6,7,8' .result | tr '\n' ' ' | sed 's/ $//')"
check "rotation 0 +1 +3 then set 6 & 3" 2 "$(setting 10 window.rotate.angle)"
check "126 emboldens" 1 "$(setting 10 font.face.weight.embolden)"
check "126 twice restores" 0 "$(setting 15 font.face.weight.embolden)"
check "128 returns 1" 1 "$(get 12 .result)"
check "130 0 drops the book's styles" 0 "$(setting 15 qlengine.doc.embedded.styles.enabled)"
check "137 2 keeps parameter & 1" 0 "$(setting 15 qlengine.doc.embedded.fonts.enabled)"
check "120 again: scroll mode written" 0 "$(setting 17 qlengine.page.view.mode)"
check "set qlengine.font.size to the nearest size" 39 "$(get 18 .value)"
check "set keeps the position" "$(get 17 .top)" "$(get 18 .top)"
check "set a colour" 0x00FF0000 "$(get 19 .value)"
check "set a margin lays out again" true "$(get 20 '.height != 0')"
check "set a value with blanks" "text-align: right" "$(setting 22 styles.def.align)"
check "set without a value is refused" false "$(echo 'set' | "$cli" script "$tmp/tales.fb2" | jq .ok)"

# ---- plain text: the format toggle reads the book again -------------------------
for p in $(seq 1 30); do
    printf '    Paragraph %d begins here and goes on\nfor a second line.\n' "$p"
done > "$tmp/plain.txt"
run "$tmp/plain.txt" --size 600x800 --font-size 24 <<'EOF'
cmd 115
settings
cmd 136 1
settings
EOF
# Formatted text is read into paragraphs (p), preformatted into lines (pre).
check "115 preformats a plain-text book" 1 "$(setting 1 qlengine.file.txt.preformatted)"
check "115 reads it again as lines" "/FictionBook/body/pre[1]/text().0" "$(get 0 .top)"
check "136 1 formats it again" 0 "$(setting 3 qlengine.file.txt.preformatted)"
check "136 reads it again as paragraphs" "/FictionBook/body/p[1]/text().0" "$(get 2 .top)"

[ "$fails" -eq 0 ] && echo "settings: all checks passed"
exit "$fails"
