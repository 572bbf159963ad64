#!/usr/bin/env bash
# vellumo-cli with a cache directory: the first run writes the book's cache
# file, the second reads it and prints what a parse prints; cache-info shows
# the index and every block's hash; a damaged, dirty or truncated file makes
# the book parse again; a small --cache-max evicts the least recently used
# file; two runs at once into one folder both stay listed; bad options are
# usage errors.
set -u
cli="$1"
src="$2"
. "$src/tests/support/check.sh"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cache="$tmp/cache"

# A FictionBook over 300000 bytes (the smallest book cached by default).
book() {
    printf '<?xml version="1.0" encoding="utf-8"?>\n<FictionBook><description><title-info>'
    printf '<book-title>%s</book-title><lang>en</lang></title-info></description><body>' "$1"
    for s in $(seq 1 8); do
        printf '<section><title><p>Chapter %d</p></title>' "$s"
        for p in $(seq 1 600); do
            printf '<p>Paragraph %d of chapter %d of %s, with words enough to fill a line.</p>' "$p" "$s" "$1"
        done
        printf '</section>'
    done
    printf '</body></FictionBook>\n'
}
book Tales > "$tmp/tales.fb2"
book Stories > "$tmp/stories.fb2"

"$cli" info "$tmp/tales.fb2" --mode pages > "$tmp/parsed.info"
"$cli" render "$tmp/tales.fb2" --whole -o "$tmp/parsed.png" --mode pages --page 20

"$cli" --cache-dir "$cache" info "$tmp/tales.fb2" --mode pages > "$tmp/first.info"
check "first run exits 0" 0 $?
file=$(cd "$cache" && ls ./*.ql3 2>/dev/null | sed 's|^\./||')
check "the cache file is named after the book" 1 "$(grep -cE '^tales\.fb2\.[0-9a-f]{8}\.0\.ql3$' <<<"$file")"
check "the index file is there" yes "$([ -f "$cache/ql3cache.inx" ] && echo yes)"

"$cli" --log info --cache-dir "$cache" info "$tmp/tales.fb2" --mode pages > "$tmp/second.info" 2> "$tmp/second.log"
check "second run reuses the cache file" 1 "$(grep -c 'Document is found in cache, will reuse' "$tmp/second.log")"
check "second run keeps the stored layout" 1 "$(grep -c 'using the stored layout' "$tmp/second.log")"
check "info from the cache is the parse's" "$(cat "$tmp/parsed.info")" "$(cat "$tmp/second.info")"
"$cli" --cache-dir "$cache" render "$tmp/tales.fb2" -o "$tmp/cached.png" --mode pages --page 20
check "the page drawn from the cache is the parse's" "$(md5sum < "$tmp/parsed.png")" "$(md5sum < "$tmp/cached.png")"

report=$("$cli" cache-info "$cache")
check "cache-info index" "index	1" "$(grep '^index' <<<"$report")"
check "cache-info entry" 1 "$(grep -c "^entry	$file	[0-9]" <<<"$report")"
check "cache-info file" 1 "$(grep -c "^file	$file	size=[0-9]*	recorded=[0-9]*	dirty=0	listed=yes	usable=yes$" <<<"$report")"
check "every block's hash holds" 0 "$(grep '^block' <<<"$report" | grep -vc '	ok$')"
check "the kinds of block a book has" "build elementnodes elements fonts ids index layout nodeheader nodestyles pages props rects renderprops styles text textnodes toc" \
    "$(grep '^block' <<<"$report" | cut -f3 | grep -v '^free$' | sort -u | tr '\n' ' ' | sed 's/ $//')"

# Damage: a flipped byte in the first text block, the dirty flag, a cut.
pos=$(grep '^block	2:0	' <<<"$report" | sed 's/.*pos=\([0-9]*\).*/\1/')
good="$tmp/good.ql3"
cp "$cache/$file" "$good"
damage() {
    cp "$good" "$cache/$file"
    case "$1" in
        flip) printf '\xA5' | dd of="$cache/$file" bs=1 seek=$((pos + 100)) conv=notrunc status=none ;;
        dirty) printf '\x01' | dd of="$cache/$file" bs=1 seek=40 conv=notrunc status=none ;;
        cut) truncate -s -5000 "$cache/$file" ;;
    esac
}
for d in flip dirty cut; do
    damage $d
    report=$("$cli" cache-info "$cache")
    check "$d: cache-info calls the file unusable" 1 "$(grep -c "^file	$file	.*usable=no	problem=" <<<"$report")"
    "$cli" --log info --cache-dir "$cache" info "$tmp/tales.fb2" --mode pages > "$tmp/again.info" 2> "$tmp/again.log"
    check "$d: the book is parsed" 1 "$(grep -c 'Cannot get document from cache, parsing' "$tmp/again.log")"
    check "$d: with the same result" "$(cat "$tmp/parsed.info")" "$(cat "$tmp/again.info")"
    check "$d: and cached again" 1 "$("$cli" cache-info "$cache" | grep -c "^file	$file	.*usable=yes$")"
done
damage flip
check "a flipped byte shows as a bad block" 1 "$("$cli" cache-info "$cache" | grep -c '^block	2:0	text	.*	bad$')"
check "a dirty file shows its flag" 1 "$(damage dirty; "$cli" cache-info "$cache" | grep -c 'dirty=1.*problem=dirty flag is set')"

# A maximum smaller than any file: a new book's file evicts the others.
damage none
"$cli" --cache-dir "$cache" --cache-max 1000 info "$tmp/stories.fb2" > /dev/null
report=$("$cli" cache-info "$cache")
check "eviction leaves one entry" "index	1" "$(grep '^index' <<<"$report")"
check "the new book's file stays" 1 "$(grep -c '^entry	stories\.fb2\.' <<<"$report")"
check "the old book's file is gone" no "$([ -e "$cache/$file" ] && echo yes || echo no)"

# Two runs at once into one folder: each book's file is listed (a run that
# wrote the index from what it read at its start dropped the other's).
shared="$tmp/shared"
"$cli" --cache-dir "$shared" info "$tmp/tales.fb2" --mode pages > /dev/null &
first=$!
"$cli" --cache-dir "$shared" info "$tmp/stories.fb2" --mode pages > /dev/null
wait $first
report=$("$cli" cache-info "$shared")
check "two runs at once: both files listed" "index	2" "$(grep '^index' <<<"$report")"
check "two runs at once: no file unlisted" 0 "$(grep -c '^file	.*listed=no' <<<"$report")"

"$cli" --cache-max 1000 info "$tmp/tales.fb2" > /dev/null 2>&1
check "--cache-max needs --cache-dir" 2 $?
"$cli" --cache-dir "$cache" --cache-max lots info "$tmp/tales.fb2" > /dev/null 2>&1
check "--cache-max takes a number" 2 $?
"$cli" cache-info "$tmp/none" > /dev/null 2>&1
check "cache-info of a missing folder" 1 $?

exit $((fails > 0))
