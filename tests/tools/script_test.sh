#!/usr/bin/env bash
# vellumo-cli script: one JSON object per command line with the common
# fields; moving by lines, screens, pages, percent and chapters; positions
# kept across zoom, resize and mode changes; links inside a book, into other
# files of its folder (named "a:b") and of a ZIP archive, and back; numbered
# bookmarks; bad commands that do not stop the script; and the same moves on
# books of the shared corpus.
set -u
cli="$1"
src="$2"
. "$src/tests/support/check.sh"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# run BOOK [OPTIONS] < commands: the JSON lines, also kept in $tmp/out.json.
run() { "$cli" script "$@" > "$tmp/out.json"; }
# get N EXPR: jq EXPR on the N-th line (from 0) of the last run.
get() { jq -r -s ".[$1] | $2" "$tmp/out.json"; }

# A FictionBook of two parts of three chapters each; the first paragraph of
# every chapter links to the next chapter and to a note.
{
    printf '<?xml version="1.0" encoding="utf-8"?>\n'
    printf '<FictionBook xmlns:l="http://www.w3.org/1999/xlink"><description><title-info>'
    printf '<book-title>Tales</book-title><lang>en</lang></title-info></description><body>'
    for p in 1 2; do
        printf '<section><title><p>Part %d</p></title>' "$p"
        for c in 1 2 3; do
            printf '<section id="c%d%d"><title><p>Chapter %d.%d</p></title>' "$p" "$c" "$p" "$c"
            printf '<p>See <a l:href="#c%d%d">the next one</a> and <a l:href="#n%d%d" type="note">a note</a>.</p>' \
                "$p" "$((c % 3 + 1))" "$p" "$c"
            for i in $(seq 1 25); do
                printf '<p>Paragraph %d of chapter %d.%d, with words enough to fill a line or two.</p>' "$i" "$p" "$c"
            done
            printf '</section>'
        done
        printf '</section>'
    done
    printf '</body><body name="notes">'
    for p in 1 2; do for c in 1 2 3; do
        printf '<section id="n%d%d"><p>A note on %d.%d.</p></section>' "$p" "$c" "$p" "$c"
    done; done
    printf '</body></FictionBook>\n'
} > "$tmp/tales.fb2"

# ---- the common fields, bad commands, line and screen moves --------------------
run "$tmp/tales.fb2" --size 600x800 --font-size 24 <<'EOF'
state
scroll 100
cmd 104 3
cmd 101 1
nonsense 1 2
page
cmd 103
percent 50
scroll 999999999
# a comment line gives nothing
cmd 100

cmd 103 2
EOF
check "one line per command" 11 "$(wc -l < "$tmp/out.json")"
check "every line is JSON with the common fields first" \
    "cmd ok page pages pos height top file" "$(get 0 'keys_unsorted[:8]|join(" ")')"
check "file is the book's name" tales.fb2 "$(get 0 .file)"
check "generation is reported" true "$(get 0 '.generation > 0')"
check "three lines forward: 3 x 36 px" 208 "$(get 2 .pos)"
check "cmd reports the result" 1 "$(get 2 .result)"
check "a line back" 172 "$(get 3 .pos)"
check "unknown command" "false unknown command: nonsense" "$(get 4 '.ok, .error' | tr '\n' ' ' | sed 's/ $//')"
check "missing argument" "false usage: page N" "$(get 5 '.ok, .error' | tr '\n' ' ' | sed 's/ $//')"
check "the script goes on after errors" 972 "$(get 6 .pos)"
height=$(get 0 .height)
check "percent 50 is half the height" $((height / 2)) "$(get 7 .pos)"
check "the end stops at the last screen" $((height - 800)) "$(get 8 .pos)"
check "Home goes to the top" 0 "$(get 9 .pos)"
check "two screens on" 1600 "$(get 10 .pos)"

# ---- pages mode: spreads, chapters through the nested contents ----------------
run "$tmp/tales.fb2" --size 1000x700 --mode pages <<'EOF'
page 5
page 100000
chapter +1
chapter +1
chapter +1
chapter -1
cmd 118 -1
EOF
check "page 5 of a spread shows 4 and 5" 4 "$(get 0 .page)"
pages=$(get 0 .pages)
check "a page past the end shows the last spread" "false $(((pages - 1) / 2 * 2))" \
    "$(get 1 '.result, .page' | tr '\n' ' ' | sed 's/ $//')"
run "$tmp/tales.fb2" --size 600x800 --mode pages <<'EOF'
chapter +1
chapter +1
chapter +1
chapter -1
chapter -1
chapter -1
chapter -1
chapter -1
chapter -1
EOF
p1=$(get 0 .page); p2=$(get 1 .page); p3=$(get 2 .page)
check "chapters forward move on" true "$([ "$p1" -gt 0 ] && [ "$p2" -gt "$p1" ] && [ "$p3" -gt "$p2" ] && echo true)"
check "a chapter back returns" "$p2" "$(get 3 .page)"
check "chapters back end on page 0" "0 false" "$(get 8 '.page, .result' | tr '\n' ' ' | sed 's/ $//')"

# ---- the reading position across zoom, resize and mode changes -----------------
run "$tmp/tales.fb2" --size 600x800 <<'EOF'
percent 40
cmd 113
cmd 113
resize 700x500
cmd 120
cmd 114
cmd 122
EOF
top=$(get 0 .top)
check "a position from the middle" true "$([ -n "$top" ] && echo true)"
for i in 1 2 3 4 5 6; do
    check "position kept by $(get $i .cmd)" "$top" "$(get $i .top)"
done

# ---- links inside the book and the way back ----------------------------------------
run "$tmp/tales.fb2" --size 600x800 <<'EOF'
scroll 60
links
link next
link next
link next nowrap
link prev nowrap
link prev nowrap
link prev
follow
back
forward
back
back
EOF
check "links on the screen" '#c12 #n11' "$(get 1 '.links|join(" ")')"
check "Tab selects the first link" '#c12' "$(get 2 .link)"
check "and the next" '#n11' "$(get 3 .link)"
check "past the last without wrap: none" null "$(get 4 .link)"
check "from none back: the last" '#n11' "$(get 5 .link)"
check "and the one before" '#c12' "$(get 6 .link)"
check "with wrap: the last" '#n11' "$(get 7 .link)"
check "follow a note link" true "$(get 8 .result)"
check "the note" '/FictionBook/body[2]/section[1]' "$(get 8 .top)"
check "back returns exactly" "$(get 0 .top)" "$(get 9 .top)"
check "back is true" true "$(get 9 .result)"
check "forward" '/FictionBook/body[2]/section[1]' "$(get 10 .top)"
check "nothing before the start" false "$(get 12 .result)"

# ---- numbered bookmarks -------------------------------------------------------------------
run "$tmp/tales.fb2" --size 600x800 --mode pages <<'EOF'
page 4
bookmark set 0
bookmark set 7
page 9
bookmark go 1
bookmark go 7
bookmark go 8
bookmark set 64
page 9
cmd 117 9
page 2
cmd 117 9
EOF
check "bookmark 0 takes the first free number" 1 "$(get 1 .bookmark.number)"
check "bookmark 7" 7 "$(get 2 .bookmark.number)"
check "bookmark title: the chapter's sections" true \
    "$(get 1 '.bookmark.title | test("^Part 1. Chapter 1")')"
check "bookmark go returns" "4 $(get 0 .top)" "$(get 4 .page) $(get 4 .top)"
check "an unset bookmark" false "$(get 6 .result)"
check "a bad number" false "$(get 7 .ok)"
check "117 sets a missing bookmark, then goes to it" "9 9" "$(get 9 .page) $(get 11 .page)"

# ---- other files of the book's folder (named a:b), and of an archive --------------------
mkdir "$tmp/a:b"
filler=$(for i in $(seq 1 80); do printf '<p>Filler line %d.</p>' "$i"; done)
printf '<html><body><p>Go <a href="other.html#x">there</a>.</p>%s</body></html>' "$filler" > "$tmp/a:b/book.azw"
printf '<html><body>%s<p id="x">Target <a href="book.azw">home</a>.</p>%s</body></html>' "$filler" "$filler" > "$tmp/a:b/other.html"
run "$tmp/a:b/book.azw" --size 600x800 <<'EOF'
scroll 0
link first
follow
back
forward
link first
follow
back
back
EOF
check "an HTML book renamed .azw" book.azw "$(get 0 .file)"
check "a link to another file of the folder" "true other.html /html/body/p[81]" \
    "$(get 2 '.result, .file, .top' | tr '\n' ' ' | sed 's/ $//')"
check "back through a folder named a:b" "true book.azw $(get 0 .top)" \
    "$(get 3 '.result, .file, .top' | tr '\n' ' ' | sed 's/ $//')"
check "forward again" "other.html /html/body/p[81]" "$(get 4 '.file, .top' | tr '\n' ' ' | sed 's/ $//')"
check "the link home" book.azw "$(get 6 .file)"
check "back twice" "other.html book.azw" "$(get 7 .file) $(get 8 .file)"

# The same two files as entries of a ZIP archive: index.html is the one
# opened, and each links to the other.
mkdir "$tmp/z"
cp "$tmp/a:b/book.azw" "$tmp/z/index.html"
sed 's/book\.azw/index.html/' "$tmp/a:b/other.html" > "$tmp/z/other.html"
(cd "$tmp/z" && zip -q -X "$tmp/two.zip" index.html other.html)
run "$tmp/two.zip" --size 600x800 <<'EOF'
state
link first
follow
link first
follow
back
back
EOF
check "a ZIP archive opens its index entry" index.html "$(get 0 .file)"
check "a link to another entry" "true other.html /html/body/p[81]" \
    "$(get 2 '.result, .file, .top' | tr '\n' ' ' | sed 's/ $//')"
check "and a link back" "true index.html" "$(get 4 '.result, .file' | tr '\n' ' ' | sed 's/ $//')"
check "back through the entries" "other.html /html/body/p[81] index.html $(get 0 .top)" \
    "$(get 5 '.file, .top' | tr '\n' ' ')$(get 6 '.file, .top' | tr '\n' ' ' | sed 's/ $//')"

# ---- books of the shared corpus --------------------------------------------------------------
corpus="$src/../shared/corpus"
if [ -f "$corpus/MANIFEST.tsv" ]; then
    # accessible-epub-3 has contents nested three deep, the FictionBook none,
    # kjv-bible is the largest book.
    for book in accessible-epub-3/accessible-epub-3.epub kapitanskaya-dochka/kapitanskaya-dochka.fb2 \
        kjv-bible/kjv-bible.epub; do
        run "$corpus/$book" --size 800x600 --font-size 24 <<'EOF'
state
cmd 104 3
cmd 103
cmd 102
chapter +1
chapter +1
chapter -1
percent 50
cmd 110
cmd 100
EOF
        name=$(basename "$book")
        check "$name: ten lines" 10 "$(wc -l < "$tmp/out.json")"
        check "$name: three lines forward" 108 "$(get 1 .pos)"
        check "$name: a screen forward and back" "708 108" "$(get 2 .pos) $(get 3 .pos)"
        h=$(get 0 .height)
        check "$name: percent 50" $((h / 2)) "$(get 7 .pos)"
        if [ "$name" = kapitanskaya-dochka.fb2 ]; then
            check "$name: no contents, no chapter moves" "false false" "$(get 4 .result) $(get 6 .result)"
        else
            check "$name: chapters on and back" true \
                "$(jq -s '.[4].result and .[5].result and .[6].result and .[4].page > 0 and
                    .[5].page > .[4].page and .[6].page < .[5].page' "$tmp/out.json")"
        fi
        check "$name: End, then Home" "$((h - 600)) 0" "$(get 8 .pos) $(get 9 .pos)"
    done
elif [ -n "${CI:-}" ] || [ "${VELLUMO_REQUIRE_CORPUS:-}" = 1 ]; then
    echo "FAIL: the shared corpus is required but $corpus/MANIFEST.tsv is missing"
    fails=$((fails + 1))
fi

# Names and texts with quotes, backslashes, control characters and letters
# beyond ASCII are escaped so that every line stays JSON.
odd=$(printf 'na\303\257ve "quoted"\tname.fb2')
cp "$tmp/tales.fb2" "$tmp/$odd"
line=$(printf 'say "\\x" \001 \342\200\224 \360\237\230\200')
printf 'state\n%s\n' "$line" | "$cli" script "$tmp/$odd" > "$tmp/out.json"
check "file names are escaped" "$odd" "$(get 0 .file)"
check "command lines are escaped" "$line" "$(get 1 .cmd)"

"$cli" script "$tmp/missing.fb2" < /dev/null 2>/dev/null
check "a missing book fails" 1 $?
"$cli" script "$tmp/tales.fb2" --mode sideways < /dev/null 2>/dev/null
check "a bad option is a usage error" 2 $?

exit $((fails > 0))
