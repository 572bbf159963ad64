#!/usr/bin/env bash
# vellumo-cli script, the reading window's input: key names (keypad + zooms,
# the main + does not), wheel turns with their remainder, scroll-bar actions
# with the thumb snap, a press-move-release selection and Copy, automatic
# scrolling ticks, Select All, the search from the screen shown with its
# wrap, the status text, Tab and Enter on links, and bad arguments.
set -u
cli="$1"
src="$2"
. "$src/tests/support/check.sh"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

run() { "$cli" script "$@" > "$tmp/out.json"; }
get() { jq -r -s ".[$1] | $2" "$tmp/out.json"; }

# Eighty paragraphs; every tenth holds "marker"; the first links ahead.
{
    printf '<?xml version="1.0" encoding="utf-8"?>\n'
    printf '<FictionBook xmlns:l="http://www.w3.org/1999/xlink"><description><title-info>'
    printf '<book-title>Input</book-title><lang>en</lang></title-info></description><body><section>'
    printf '<p>Start with <a l:href="#far">a link</a>.</p>'
    for i in $(seq 1 80); do
        m=""
        [ $((i % 10)) = 0 ] && m=" and a marker"
        printf '<p>Paragraph %d runs on with words enough to wrap%s over a line.</p>' "$i" "$m"
        [ "$i" = 60 ] && printf '<p id="far">Far away.</p>'
    done
    printf '<p>The end.</p></section></body></FictionBook>\n'
} > "$tmp/book.fb2"

run "$tmp/book.fb2" --size 600x800 --font-size 24 <<'EOF'
status
wheel -60
wheel -60
wheel -240
key PgDown
key PgUp
key Plus
key KP_Add
key KP_Subtract
bar thumb-track 100000
bar top
scrollbar line-down
press 0 60
copy
move 590 300
release 590 300
copy
key Ctrl+C
select-all
copy
find-in-view marker
find-in-view marker
find-in-view MARKER case
key Home
key Tab
key Return
key Backspace
key Shift+Tab
press 100 100
move 100 900
tick
tick
release 100 900
tick
key F13
bar sideways
wheel x
find-in-view
EOF
check "one line per command" 38 "$(wc -l < "$tmp/out.json")"
check "status text" "Pages 1/$(get 0 .pages)" "$(get 0 .status)"
check "half a notch does nothing" "false 0" "$(get 1 '"\(.handled) \(.pos)"')"
check "the second half completes a notch: three lines" "true 108" "$(get 2 '"\(.handled) \(.pos)"')"
check "two notches at once scroll three lines" 216 "$(get 3 .pos)"
check "Page Down" 1016 "$(get 4 .pos)"
check "Page Up" 216 "$(get 5 .pos)"
check "the main + does not zoom" "false $(get 5 .height)" "$(get 6 '"\(.handled) \(.height)"')"
check "the keypad + zooms" true "$(get 7 ".height > $(get 6 .height)")"
check "the keypad - zooms back" "$(get 6 .height)" "$(get 8 .height)"
check "the thumb past the end goes to the end" "$(($(get 9 .height) - 800))" "$(get 9 .pos)"
check "top, then a line down" "0 36" "$(get 10 .pos) $(get 11 .pos)"
check "Copy after a click copies nothing" "" "$(get 13 .text)"
sel=$(get 16 .text)
check "a drag selects the paragraphs under it, a line feed between them" yes "$(case "$sel" in "Paragraph 2 runs"*$'\n'"Paragraph 3 runs"*) echo yes ;; esac)"
check "Ctrl+C copies the same" "$sel" "$(get 17 .text)"
check "Select All takes the whole book" true "$(get 19 '.text | startswith("Start with") and endswith("The end.")')"
check "a new word is found from the screen" "true marker" "$(get 20 '"\(.found) \(.hits[0])"')"
check "the repeat continues below the screen" true "$(get 21 ".pos > $(get 20 .pos) + 700")"
check "a case-sensitive search misses" false "$(get 22 .found)"
check "Tab chooses the link, Return follows it" true "$(get 25 '.pos > 1000')"
check "Backspace comes back" 0 "$(get 26 .pos)"
check "the held pointer below the window scrolls on the second tick" "0 36" \
    "$(get 30 .pos) $(get 31 .pos)"
check "ticks after the release do nothing" "false 36" "$(get 33 '"\(.refresh) \(.pos)"')"
check "an unknown key" "false unknown key: F13" "$(get 34 '"\(.ok) \(.error)"')"
check "an unknown action" false "$(get 35 .ok)"
check "a bad wheel delta" false "$(get 36 .ok)"
check "find-in-view needs a text" false "$(get 37 .ok)"

exit $((fails > 0))
