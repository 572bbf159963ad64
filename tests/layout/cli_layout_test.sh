#!/usr/bin/env bash
# vellumo-cli pages and boxes: boxes of an HTML fixture (a margin in
# percent, paddings, a list, a table with a width in percent), the pages of
# a FictionBook with a note and chapters, usage errors, and corpus books
# laid out end to end; pages lists and draws exactly what the reader's view
# (info, render) shows for the same window.
set -u
cli="$1"
data="$2"
. "$(dirname "$0")/../support/check.sh"
corpus=$(corpus_dir "$3")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

book="$data/layout.html"
# path, x, width, method (heights depend on the fonts)
check "boxes" "/html[1]/body[1]/p[1]	60	540	final
/html[1]/body[1]/div[1]	0	580	block
/html[1]/body[1]/div[1]/p[1]	7	566	final" \
    "$("$cli" boxes "$book" 2>/dev/null | grep -E '^/html\[1\]/body\[1\]/(p|div)' | cut -f1,2,4,6)"
# Two columns at 600 px: 30% of it, and the rest of the 598 px inside the frame.
check "table columns" "180
418" "$("$cli" boxes "$book" 2>/dev/null | grep '/tr\[1\]/td' | cut -f4)"
check "boxes wider" "120	1080" \
    "$("$cli" boxes "$book" --size 1200x900 2>/dev/null | grep -E '^/html\[1\]/body\[1\]/p\[1\]	' | cut -f2,4)"

notes="$data/notes.fb2"
out=$("$cli" pages "$notes" 2>/dev/null)
# Section two breaks before (the FictionBook style sheet): two pages; the
# note sits under the first.
check "pages" "2" "$(printf '%s\n' "$out" | wc -l)"
check "note on page 0" "1" "$(printf '%s\n' "$out" | head -1 | cut -f5 | tr ',' '\n' | grep -c '+')"
check "page 1 no note" "-" "$(printf '%s\n' "$out" | sed -n 2p | cut -f5)"
check "same twice" "$out" "$("$cli" pages "$notes" 2>/dev/null)"
text=$("$cli" pages "$notes" --text 2>/dev/null | grep -c 'The second chapter')
check "text" "1" "$text"

# Drawn pages: one PNG per page asked for.
"$cli" pages "$notes" --png "$tmp/page" 2 >/dev/null 2>&1
check "png" "page-0.png page-1.png" "$(cd "$tmp" && echo *.png)"
check "png signature" "PNG" "$(head -c 4 "$tmp/page-0.png" | tail -c 3)"

"$cli" pages "$notes" --size 3x >/dev/null 2>&1
check "bad size" "2" "$?"
"$cli" boxes >/dev/null 2>&1
check "no book" "2" "$?"

# Corpus books: layout succeeds with a plausible number of pages (at least
# one per 4,000 characters of text, at most one per 20).
for b in kapitanskaya-dochka/kapitanskaya-dochka.fb2 childrens-literature/childrens-literature.mobi \
    regime-anticancer-arabic/regime-anticancer-arabic.html accessible-epub-3/accessible-epub-3.epub; do
    need_corpus "$corpus/$b" || continue
    n=$("$cli" pages "$corpus/$b" 2>/dev/null | wc -l)
    chars=$("$cli" text "$corpus/$b" 2>/dev/null | wc -m)
    ok=$(awk -v n="$n" -v c="$chars" 'BEGIN { print (n >= 1 && n >= c / 4000 && n <= c / 20 + 2) ? "ok" : "bad " n " " c }')
    check "corpus $b" "ok" "$ok"
done

# pages lists the view's own pages: as many as info counts for the same
# window (margins and page header taken off, the cover page first), from a
# phone-sized window to two pages side by side, and on the largest book.
while read -r b size font; do
    need_corpus "$corpus/$b" || continue
    n=$("$cli" pages "$corpus/$b" --size "$size" --font-size "$font" 2>/dev/null | wc -l)
    count=$("$cli" info "$corpus/$b" --mode pages --size "$size" --font-size "$font" 2>/dev/null |
        sed -n 's/^page_count=//p')
    check "pages = info: $b $size" "$count" "$n"
    [ "$n" -gt 1 ] || check "pages of $b $size" "several" "$n"
done <<'BOOKS'
childrens-literature/childrens-literature.epub 600x800 24
kapitanskaya-dochka/kapitanskaya-dochka.fb2 480x640 20
childrens-literature/childrens-literature.mobi 1000x700 24
accessible-epub-3/accessible-epub-3.epub 800x600 18
kjv-bible/kjv-bible.epub 600x800 24
BOOKS

# ... and render writes one screen per page (per two side by side).
for size in 600x800 1000x700; do
    n=$("$cli" pages "$notes" --size "$size" 2>/dev/null | wc -l)
    step=$("$cli" info "$notes" --mode pages --size "$size" | sed -n 's/^visible_pages=//p')
    "$cli" render "$notes" --size "$size" --all "$tmp/all-$size" >/dev/null 2>&1
    check "render --all = pages: $size" "$(((n + step - 1) / step))" "$(ls "$tmp/all-$size" | wc -l)"
done

# pages --png draws the screens render --mode pages --page N draws, pixel
# for pixel: the note under its page's text, the cover page with its picture.
# The header's clock may turn between two runs, so a screen must equal one
# of the renders made just before and after it.
same_screens() {
    local book="$1" size="$2" count="$3" step i
    step=$("$cli" info "$book" --mode pages --size "$size" | sed -n 's/^visible_pages=//p')
    rm -f "$tmp"/p-*.png "$tmp"/r1-*.png "$tmp"/r2-*.png
    for ((i = 0; i < count; i += step)); do
        "$cli" render "$book" --whole --mode pages --page "$i" --size "$size" -o "$tmp/r1-$i.png"
    done
    "$cli" pages "$book" --size "$size" --png "$tmp/p" "$count" >/dev/null 2>&1
    for ((i = 0; i < count; i += step)); do
        "$cli" render "$book" --whole --mode pages --page "$i" --size "$size" -o "$tmp/r2-$i.png"
    done
    for ((i = 0; i < count; i += step)); do
        if [ -f "$tmp/p-$i.png" ] && { cmp -s "$tmp/p-$i.png" "$tmp/r1-$i.png" ||
            cmp -s "$tmp/p-$i.png" "$tmp/r2-$i.png"; }; then
            check "pages --png = render: ${book##*/} $size page $i" same same
        else
            check "pages --png = render: ${book##*/} $size page $i" same different
        fi
    done
    check "pages --png screens: ${book##*/} $size" "$(((count + step - 1) / step))" \
        "$(ls "$tmp"/p-*.png | wc -l)"
}
same_screens "$notes" 600x800 2
same_screens "$notes" 1000x700 2
if need_corpus "$corpus/childrens-literature/childrens-literature.fb2"; then
    same_screens "$corpus/childrens-literature/childrens-literature.fb2" 600x800 3
    same_screens "$corpus/childrens-literature/childrens-literature.fb2" 1000x700 4
fi

[ "$fails" -eq 0 ] || exit 1
