#!/usr/bin/env bash
# vellumo-cli styles: computed font sizes, weights and render methods of an
# HTML fixture (a leading inline element before <html>, mixed content,
# display none, a malformed table), the default font size option, and a few
# books of the shared corpus styled end to end.
set -u
cli="$1"
data="$2"
. "$(dirname "$0")/../support/check.sh"
corpus=$(corpus_dir "$3")

book="$data/styles.html"
# path, display, font px, weight, render method
check "fixture" "/	block	24	400	block
/autoBoxing[1]	block	24	400	final
/autoBoxing[1]/b[1]	inline	24	600	inline
/html[1]	block	24	400	block
/html[1]/head[1]	none	24	400	invisible
/html[1]/head[1]/title[1]	block	31	600	invisible
/html[1]/head[1]/style[1]	inline	24	400	invisible
/html[1]/body[1]	block	24	400	block
/html[1]/body[1]/div[1]	block	24	400	final
/html[1]/body[1]/div[2]	block	24	400	final
/html[1]/body[1]/div[3]	block	20	400	block
/html[1]/body[1]/div[3]/p[1]	block	30	400	final
/html[1]/body[1]/div[4]	block	24	900	block
/html[1]/body[1]/div[4]/p[1]	block	24	900	final
/html[1]/body[1]/div[5]	block	24	400	block
/html[1]/body[1]/div[5]/autoBoxing[1]	block	24	400	final
/html[1]/body[1]/div[5]/p[1]	block	24	400	final
/html[1]/body[1]/div[5]/autoBoxing[2]	block	24	400	final
/html[1]/body[1]/div[6]	none	24	400	invisible
/html[1]/body[1]/div[6]/p[1]	block	24	400	invisible
/html[1]/body[1]/table[1]	table	24	400	table
/html[1]/body[1]/table[1]/tr[1]	table-row	24	400	table_row
/html[1]/body[1]/table[1]/tr[1]/td[1]	table-cell	19	400	final
/html[1]/body[1]/table[1]/td[1]	table-cell	19	400	invisible
/html[1]/body[1]/table[1]/tbody[1]	table-row-group	24	400	table_row_group
/html[1]/body[1]/table[1]/tbody[1]/caption[1]	table-caption	24	400	invisible
/html[1]/body[1]/table[1]/tr[2]	table-row	24	400	table_row
/html[1]/body[1]/table[1]/tr[2]/td[1]	table-cell	19	400	final" \
    "$("$cli" styles "$book" 2>/dev/null | cut -f1,2,5,6,10)"

# 18px and 12pt follow the default font.
check "font size 36" "/html[1]/body[1]/div[1]	36
/html[1]/body[1]/div[2]	36" \
    "$("$cli" styles "$book" --font-size 36 2>/dev/null | grep 'body\[1\]/div\[[12]\]	' | cut -f1,5)"
check "summary" "elements 28 styles 17 fonts 7" "$("$cli" styles "$book" 2>&1 >/dev/null)"
"$cli" styles "$book" --font-size 3 >/dev/null 2>&1
check "bad size" "2" "$?"

# Every element of a styled book has all eleven fields and a known method.
for b in kapitanskaya-dochka/kapitanskaya-dochka.fb2 childrens-literature/childrens-literature.mobi \
    regime-anticancer-arabic/regime-anticancer-arabic.html; do
    need_corpus "$corpus/$b" || continue
    bad=$("$cli" styles "$corpus/$b" 2>/dev/null |
        awk -F'\t' 'NF != 11 || $10 == "?" {n++} END {print n + 0}')
    check "corpus $b" "0" "$bad"
done

[ "$fails" -eq 0 ] || exit 1
