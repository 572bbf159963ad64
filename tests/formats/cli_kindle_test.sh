#!/usr/bin/env bash
# vellumo-cli kindle over the Kindle books of the shared corpus: the kind of
# book, its compression and what the KF8 or MOBI 6 reader found in it; the
# MOBI 6 half of a joint file on request; the NCX dump; refusals and usage.
set -u
cli="$1"
. "$(dirname "$0")/../support/check.sh"
corpus=$(corpus_dir "$2")

need_corpus "$corpus/MANIFEST.tsv" || exit $((fails > 0))

# The fields that say what was read, one line each.
fields() { grep -E "^($1): " | tr '\n' ' '; }

huff="$corpus/libmobi-huffdic/sample-unicode-huffdic.mobi"
check "huff joint" "kind: joint (KF8 read) compression: HUFF/CDIC mobi.version: 8 huff.phrases: 391 parts: 2 links.unresolved: 0 " \
    "$("$cli" kindle "$huff" | fields 'kind|compression|mobi.version|huff.phrases|parts|links.unresolved')"
check "huff joint, MOBI 6 half" "kind: joint (MOBI 6 read) compression: HUFF/CDIC mobi.version: 6 huff.phrases: 347 filepos.links: 2 " \
    "$("$cli" kindle --mobi6 "$huff" | fields 'kind|compression|mobi.version|huff.phrases|filepos.links')"

check "azw3" "kind: KF8 compression: PalmDOC flows: 4 skeletons: 135 parts: 135 ncx.entries: 49 links.unresolved: 0 styles: 3 truncated: no " \
    "$("$cli" kindle "$corpus/kjv-bible/kjv-bible.azw3" | fields 'kind|compression|flows|skeletons|parts|ncx.entries|links.unresolved|styles|truncated')"
# No KF8 book of the corpus comes near its reassembly budget or is cut.
for book in "$corpus"/*/*.azw3 "$corpus"/*/*.joint.mobi; do
    check "$(basename "$book") whole" "truncated: no" "$("$cli" kindle "$book" | grep '^truncated: ')"
done
check "mobi 6" "kind: MOBI 6 compression: PalmDOC filepos.links: 1433 " \
    "$("$cli" kindle "$corpus/kjv-bible/kjv-bible.mobi" | fields 'kind|compression|filepos.links')"

# --ncx: one line per index entry, label, tags and the CNCX title.
ncx=$("$cli" kindle --ncx "$corpus/libmobi-ncx/sample-ncx.mobi")
check "ncx count" "ncx.entries: 4" "$(echo "$ncx" | grep '^ncx.entries: ')"
check "ncx lines" 4 "$(echo "$ncx" | grep -c '^ncx ')"
check "ncx title" '"Test subchapter 2-2"' "$(echo "$ncx" | grep '^ncx 3' | awk -F'\t' '{print $NF}')"

# Encrypted books are refused with the reader's message.
out=$("$cli" kindle "$corpus/libmobi-drm-v1/sample-drm-v1.mobi" 2>&1)
check "drm exit" 1 $?
check "drm message" "ERROR: Error reading PDB format" "$out"

# Usage: no book, an unknown option, two books.
"$cli" kindle >/dev/null 2>&1
check "no book" 2 $?
"$cli" kindle --kf8 "$huff" >/dev/null 2>&1
check "unknown option" 2 $?
"$cli" kindle "$huff" "$huff" >/dev/null 2>&1
check "two books" 2 $?

[ "$fails" -eq 0 ]
