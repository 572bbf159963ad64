#!/usr/bin/env bash
# vellumo-cli render and info: PNG screens of the right size in both modes
# with text drawn on them, every page with --all, name=value layout numbers,
# and clear errors for bad usage and missing fonts.
set -u
cli="$1"
src="$2"
. "$src/tests/support/check.sh"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A FictionBook of three chapters, long enough for several pages.
{
    printf '<?xml version="1.0" encoding="utf-8"?>\n<FictionBook><description><title-info>'
    printf '<author><first-name>Anna</first-name><last-name>Smith</last-name></author>'
    printf '<book-title>Tales</book-title><lang>en</lang></title-info></description><body>'
    for s in 1 2 3; do
        printf '<section><title><p>Chapter %d</p></title>' "$s"
        for p in $(seq 1 30); do
            printf '<p>Paragraph %d of chapter %d, with words enough to fill a line or two.</p>' "$p" "$s"
        done
        printf '</section>'
    done
    printf '</body></FictionBook>\n'
} > "$tmp/book.fb2"

# PNG width and height from the IHDR chunk.
size() { od -An -tu1 -j16 -N8 "$1" | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}'; }
pnm=no
need_tool pngtopnm && pnm=yes
# Per mille of a PNG's pixels that differ from its commonest colour (the
# background): 40 to 160 for a screen of text, under 10 for a blank page
# with its header.
ink() {
    pngtopnm "$1" 2>/dev/null | ppmtoppm 2>/dev/null | ppmhist -noheader 2>/dev/null |
        awk '{ n += $NF; if ($NF > m) m = $NF } END { print n ? int((n - m) * 1000 / n) : -1 }'
}
# A screen of text has 20 to 300 per mille of ink.
inked() {
    local i
    [ $pnm = yes ] || { echo inked && return; }
    i=$(ink "$1")
    [ "$i" -ge 20 ] && [ "$i" -le 300 ] && echo inked || echo "ink $i"
}

"$cli" render "$tmp/book.fb2" -o "$tmp/scroll.png" --size 640x480
check "render scroll exits 0" 0 $?
check "render scroll size" 640x480 "$(size "$tmp/scroll.png")"
check "render scroll draws" inked "$(inked "$tmp/scroll.png")"
"$cli" render "$tmp/book.fb2" -o "$tmp/page.png" --size 600x800 --mode pages --page 2 --bpp 4
check "render pages exits 0" 0 $?
check "render pages size" 600x800 "$(size "$tmp/page.png")"
check "render pages draws" inked "$(inked "$tmp/page.png")"
"$cli" render "$tmp/book.fb2" -o "$tmp/rot.png" --size 600x800 --rotate 1 --percent 50
check "render rotated keeps the window shape" 600x800 "$(size "$tmp/rot.png")"
check "render rotated draws" inked "$(inked "$tmp/rot.png")"
"$cli" render "$tmp/book.fb2" -o "$tmp/huge.png" --size 5000x600
check "render clamps the width to 3000" 3000x600 "$(size "$tmp/huge.png")"

info=$("$cli" info "$tmp/book.fb2" --size 600x800 --mode pages)
count=$(sed -n 's/^page_count=//p' <<<"$info")
check "info names" "width height mode font_size full_height page_count visible_pages current_page scroll_position scroll.pos scroll.max scroll.page scroll.shift position_text progress chapter_marks top_position" \
    "$(cut -d= -f1 <<<"$info" | tr '\n' ' ' | sed 's/ $//')"
check "info position text" "1 / $count" "$(sed -n 's/^position_text=//p' <<<"$info")"
check "info chapter marks: 0, three chapters, 10000" 5 \
    "$(sed -n 's/^chapter_marks=//p' <<<"$info" | tr ',' '\n' | wc -l)"
info=$("$cli" info "$tmp/book.fb2" --size 600x800 --percent 50)
check "info scroll position text" 1 "$(grep -cE "^position_text=(49|50)%$" <<<"$info")"

out=$("$cli" render "$tmp/book.fb2" --all "$tmp/all" --size 600x800)
check "render --all writes every page" "$count" "$(ls "$tmp/all" | wc -l)"
check "render --all prints every path" "$tmp/all/page-0000.png" "$(head -1 <<<"$out")"
blank=0
for f in "$tmp"/all/*.png; do [ "$(inked "$f")" = inked ] || blank=$((blank + 1)); done
check "render --all: no page without text" 0 "$blank"

"$cli" render "$tmp/book.fb2" --size 600x800 2>/dev/null
check "render without output is a usage error" 2 $?
"$cli" render "$tmp/book.fb2" -o "$tmp/x.png" --mode sideways 2>/dev/null
check "render with a bad mode is a usage error" 2 $?
"$cli" render "$tmp/book.fb2" -o "$tmp/x.png" --page 1 --pos 5 2>/dev/null
check "render with two places is a usage error" 2 $?
mkdir "$tmp/nofonts"
err=$("$cli" render "$tmp/book.fb2" -o "$tmp/nofont.png" --fonts "$tmp/nofonts" 2>&1)
check "render without fonts fails" 1 $?
check "render without fonts says why" 1 "$(grep -c 'no fonts' <<<"$err")"
check "render without fonts writes nothing" no "$([ -e "$tmp/nofont.png" ] && echo yes || echo no)"
"$cli" render "$tmp/missing.fb2" -o "$tmp/x.png" 2>/dev/null
check "render of a missing book fails" 1 $?

exit $((fails > 0))
