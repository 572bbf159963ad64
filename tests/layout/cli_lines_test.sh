#!/usr/bin/env bash
# vellumo-cli lines: a long paragraph, a long <pre> and a plain-text book in
# one paragraph lay out with every character present (the lines' text joined
# equals the source, blanks aside); without hyphenation no line is
# hyphenated; dictionary hyphenation never makes a paragraph longer.
set -u
cli="$1"
. "$(dirname "$0")/../support/check.sh"
corpus=$(corpus_dir "$2")

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

words=(the quick brown fox jumps over lazy dogs while writers wrote papers in winter)
para=""
i=0
while [ ${#para} -lt 10000 ]; do
    para+="${words[$((i % ${#words[@]}))]}$((i % 97)) "
    i=$((i + 1))
done
para=${para% }
pre=""
i=0
while [ ${#pre} -lt 70000 ]; do
    pre+="line $i: ${words[$((i % ${#words[@]}))]}	column and more words here"$'\n'
    i=$((i + 1))
done
printf '<html><body><p>%s</p><pre>%s</pre></body></html>\n' "$para" "$pre" >"$tmp/long.html"
printf '%s\n' "$para" >"$tmp/long.txt"

# Joins the TEXT column of one block, dropping blanks, the escaped tab and
# the hyphenation mark.
joined() {
    grep -F "$1	" | cut -f6 | sed 's/\\t//g; s/\xe2\x80\x90$//' | tr -d ' \t\n'
}
strip() { printf '%s' "$1" | tr -d ' \t\n'; }

for h in none algorithm dictionary; do
    "$cli" lines "$tmp/long.html" --width 1500 --hyphenation "$h" >"$tmp/out" 2>/dev/null
    check "paragraph $h" "$(strip "$para")" "$(joined '/html[1]/body[1]/p[1]' <"$tmp/out")"
    check "pre $h" "$(strip "$pre")" "$(joined '/html[1]/body[1]/pre[1]' <"$tmp/out")"
    # A line of the pre block per source line (they all fit).
    check "pre lines $h" "$(printf '%s' "$pre" | grep -c '')" \
        "$(grep -cF '/html[1]/body[1]/pre[1]	' "$tmp/out")"
done
"$cli" lines "$tmp/long.txt" --width 400 >"$tmp/out" 2>/dev/null
check "plain text" "$(strip "$para")" "$(cut -f6 <"$tmp/out" | tr -d ' \n')"
check "plain text one block" "1" "$(cut -f1 <"$tmp/out" | sort -u | grep -c '')"
check "no hyphens without a method" "0" "$(cut -f5 <"$tmp/out" | grep -c h)"

"$cli" lines "$tmp/long.html" --hyphenation sometimes >/dev/null 2>&1
check "bad method" "2" "$?"
"$cli" lines "$tmp/long.html" --width 0 >/dev/null 2>&1
check "bad width" "2" "$?"

# Corpus books: with a dictionary some lines are hyphenated and no paragraph
# gets more lines than without hyphenation; without a method only the
# justified lines that would be loose are (with the language's dictionary),
# fewer.
for b in kapitanskaya-dochka/kapitanskaya-dochka.fb2 childrens-literature/childrens-literature.epub; do
    need_corpus "$corpus/$b" || continue
    "$cli" lines "$corpus/$b" --hyphenation none 2>/dev/null | cut -f1,5 >"$tmp/none"
    "$cli" lines "$corpus/$b" --hyphenation dictionary 2>/dev/null | cut -f1,5 >"$tmp/dict"
    hyph=$(cut -f2 "$tmp/dict" | grep -c h)
    loose=$(cut -f2 "$tmp/none" | grep -c h)
    [ "$hyph" -gt 0 ] || check "corpus $b hyphenated" "some" "$hyph"
    [ "$loose" -lt "$hyph" ] || check "corpus $b loose lines only" "below $hyph" "$loose"
    grew=$(paste <(cut -f1 "$tmp/none" | uniq -c) <(cut -f1 "$tmp/dict" | uniq -c) |
        awk '$2 != $4 {bad++} $1 < $3 {bad++} END {print bad + 0}')
    check "corpus $b lines per paragraph" "0" "$grew"
done

[ "$fails" -eq 0 ] || exit 1
