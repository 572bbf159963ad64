#!/usr/bin/env bash
# Line breaking by the rules of each script, checked at every line start and
# end: a Japanese and a Chinese fixture and the corpus's Arabic book, laid
# out at several widths, never start a line with closing punctuation or a
# small kana, never end one with opening punctuation, never split a number,
# and their lines carry the shaped mark where the script needs shaping.
set -u
cli="$1"
data="$2"
corpus="$3"
. "$(dirname "$0")/../support/check.sh"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Characters no line may start with (byte patterns, so the check needs no
# locale): CJK closing punctuation, small kana, and closing punctuation of
# every script.
bad_start='^(、|。|，|．|」|』|）|！|？|：|；|】|〕|〉|》|ぁ|ぃ|ぅ|ぇ|ぉ|っ|ゃ|ゅ|ょ|ゎ|ァ|ィ|ゥ|ェ|ォ|ッ|ャ|ュ|ョ|ヮ|ヵ|ヶ|ー|\)|\]|\}|,|\.|!|\?|;|:|،|؛|؟)'
bad_end='(「|『|（|【|〔|〈|《|\(|\[|\{)$'

# Each line's text without leading and trailing blanks, with the block path
# in front: "PATH<TAB>TEXT".
texts() { cut -f1,6 | sed -E 's/\t +/\t/; s/ +$//'; }

check_book() {
    local book="$1" label="$2"
    for w in 150 217 300 451 600; do
        "$cli" lines "$book" --width "$w" --font-size 20 2>/dev/null >"$tmp/out"
        check "$label at $w: lines" "1" "$([ -s "$tmp/out" ] && echo 1)"
        texts <"$tmp/out" >"$tmp/t"
        # Starts of every line but a block's first; ends of every line but
        # a block's last.
        awk -F'\t' 'p == $1 {print $2} {p = $1}' "$tmp/t" >"$tmp/starts"
        awk -F'\t' 'NR > 1 && p == $1 {print t} {p = $1; t = $2}' "$tmp/t" >"$tmp/ends"
        check "$label at $w: starts" "" "$(grep -E "$bad_start" "$tmp/starts" | head -3)"
        check "$label at $w: ends" "" "$(grep -E "$bad_end" "$tmp/ends" | head -3)"
        # A number is never split: no line of a block ends with a digit
        # while the next starts with one (at widths where the longest number,
        # 22 characters of the Arabic book, fits a line).
        digit='([0-9]|０|１|２|３|４|５|６|７|８|９|٠|١|٢|٣|٤|٥|٦|٧|٨|٩)'
        if [ "$w" -ge 300 ]; then
            split=$(awk -F'\t' -v d="$digit" 'p == $1 && t ~ (d "$") && $2 ~ ("^" d) {print t " | " $2}
                                {p = $1; t = $2}' "$tmp/t" | head -3)
            check "$label at $w: numbers" "" "$split"
        fi
        # Ruby: an annotation in parentheses stays on its base's line
        # (wherever the two fit on one).
        if [ "$w" -ge 217 ]; then
            alone=$(grep -c '(わがはい)\|(そうせき)\|(しょうせつ)' "$tmp/t")
            whole=$(grep -c '吾輩(わがはい)\|漱石(そうせき)\|小説(しょうせつ)' "$tmp/t")
            check "$label at $w: ruby" "$alone" "$whole"
        fi
    done
}

check_book "$data/japanese.html" "Japanese"
check_book "$data/chinese.html" "Chinese"

# Ruby bases with their annotations in parentheses (single line spacing
# leaves no room above the text).
"$cli" lines "$data/japanese.html" --width 300 --font-size 20 2>/dev/null >"$tmp/out"
for r in '吾輩(わがはい)' '猫(ねこ)' '漱石(そうせき)' '小説(しょうせつ)'; do
    check "ruby $r" "1" "$(grep -c "$r" "$tmp/out")"
done
check "rp left out" "0" "$(grep -c '（わがはい）' "$tmp/out")"

# The Japanese paragraphs break between characters, so a narrow width gives
# many lines, each shaped (kana and ideographs go through the fonts).
"$cli" lines "$data/japanese.html" --width 217 --font-size 20 2>/dev/null >"$tmp/out"
check "Japanese lines are many" "1" "$([ "$(grep -c '' <"$tmp/out")" -gt 20 ] && echo 1)"
check "Japanese lines are shaped" "0" "$(cut -f5 <"$tmp/out" | grep -vc s)"
# Justified CJK lines are flush at both sides (the spacing goes between
# characters): every line but a block's last is as wide as the block.
printf '<html><body><p style="text-align: justify">%s</p></body></html>\n' \
    "$(sed -n 's/.*<p>\(どこで.*\)<\/p>/\1/p' "$data/japanese.html")" >"$tmp/justify.html"
"$cli" lines "$tmp/justify.html" --width 217 --font-size 20 2>/dev/null >"$tmp/out"
short=$(head -n -1 "$tmp/out" | awk -F'\t' '$3 + $4 != 217' | head -3)
check "justified Japanese is flush" "" "$short"

arabic="$corpus/regime-anticancer-arabic/regime-anticancer-arabic.epub"
if [ -f "$arabic" ]; then
    check_book "$arabic" "Arabic"
    "$cli" lines "$arabic" --width 400 2>/dev/null >"$tmp/out"
    check "Arabic lines are shaped" "1" "$([ "$(cut -f5 <"$tmp/out" | grep -c s)" -gt 100 ] && echo 1)"
elif [ -n "${CI:-}" ] || [ "${VELLUMO_REQUIRE_CORPUS:-}" = 1 ]; then
    check "corpus Arabic book" "present" "missing"
fi

[ "$fails" -eq 0 ]
