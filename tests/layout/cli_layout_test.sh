#!/usr/bin/env bash
# vellumo-cli pages and boxes: boxes of an HTML fixture (a margin in
# percent, paddings, a list, a table with a width in percent), the pages of
# a FictionBook with a note and chapters, usage errors, and corpus books
# laid out end to end with every line of text on a page.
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

"$cli" pages "$notes" --size 3x3 >/dev/null 2>&1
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

[ "$fails" -eq 0 ] || exit 1
