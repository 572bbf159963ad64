#!/usr/bin/env bash
# vellumo-cli css and css-match: the rules a FictionBook stylesheet and an
# HTML book's link, style element and @import chain contribute, element by
# element.
set -u
cli="$1"
data="$2"
. "$(dirname "$0")/../support/check.sh"

# The built-in p rule is rule 7 of the default stylesheet; the view's eight
# rules for HTML elements follow it, two rules for every book, then nine for
# FictionBook trees (the book's own rules from 44 on) or fifteen for HTML
# trees (from 50 on).
def='7	p	25 3 0 26 3 0 40'

# FictionBook: the stylesheet element. a:hover and the @media block drop out
# whole and the rule after the block stays; ".Note" (class names ignore
# case) comes after every p rule, as rules without an element always do.
fb2="$data/note.fb2"
check "fb2 note" "$def
44	p.note	10 11 16711680 40
45	p	18 3 768 40
46	.note	17 2 40" "$("$cli" css-match "$fb2" /FictionBook/body/section/p[1])"
check "fb2 plain" "$def
45	p	18 3 768 40" "$("$cli" css-match "$fb2" /FictionBook/body/section/p[2])"
check "fb2 after media" "$def
45	p	18 3 768 40
47	p.after	10 11 1193046 40" "$("$cli" css-match "$fb2" /FictionBook/body/section/p[3])"
# A text position names its element.
check "fb2 text position" "$("$cli" css-match "$fb2" /FictionBook/body/section/p[2])" \
    "$("$cli" css-match "$fb2" "/FictionBook/body/section/p[2]/text().3")"

# HTML: the linked main.css (importing itself and more.css), then the style
# element (importing extra.css, which imports itself). Each file is read
# once; the @media block is dropped whole.
html="$data/book.html"
check "html note" "$def
50	p	18 3 256 40
51	p.note	10 11 1 40
52	p.note	10 11 2 40" "$("$cli" css-match "$html" /html/body/p[1])"
check "html after" "$def
50	p	18 3 256 40
54	p.after	10 11 4 40" "$("$cli" css-match "$html" /html/body/p[2])"
check "html plain" "$def
50	p	18 3 256 40" "$("$cli" css-match "$html" /html/body/p[3])"

# css: a file through its @import chain, and standard input.
check "css file" "0	p	18 3 256 40
1	p.note	10 11 1 40" "$("$cli" css "$data/css/main.css")"
check "css stdin" "0	p	10 11 16711680 40
1	a > b + c	-
1	*	-
2	.x	25 2 0 26 2 0 40" "$(printf 'p{color:red} @import x.css; a > b + c, * {} @font-face { src: x }\n.X { margin-top: 0; margin-bottom: 0 }' | "$cli" css -)"

# Errors: a missing book or stylesheet, a path that names no element.
"$cli" css-match "$data/missing.fb2" /FictionBook >/dev/null 2>&1
check "missing book" 1 $?
"$cli" css "$data/missing.css" >/dev/null 2>&1
check "missing css" 1 $?
"$cli" css-match "$fb2" /FictionBook/nothing >/dev/null 2>&1
check "bad path" 2 $?

exit $((fails > 0))
