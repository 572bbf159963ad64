#!/usr/bin/env bash
# vellumo-cli decode and images: sizes, written PNGs, and every image of the
# shared corpus that a format reader exposes decoding to its real size.
set -u
cli="$1"
src="$2"
. "$(dirname "$0")/../support/check.sh"
data="$src/tests/graphics/data"
corpus=$(corpus_dir "$src/../shared/corpus")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

out=$("$cli" decode "$data/baseline.jpg" "$tmp/b.png")
check "decode exit" 0 $?
check "decode size" "width=48 height=32 format=jpeg" "$out"
# The written PNG holds the decoded pixels: compare with djpeg's output.
pnm=no
need_tool pngtopnm && pnm=yes
if [ $pnm = yes ]; then
    check "decode pixels" "$(cmp <(pngtopnm "$tmp/b.png" | tail -c 4608) <(tail -c 4608 "$data/baseline.jpg.pnm") && echo same)" "same"
fi
out=$("$cli" decode "$data/gray.jpg" "$tmp/g.png" --size 24x16 --bpp 2)
check "decode scaled gray" "width=48 height=32 format=jpeg" "$out"
if [ $pnm = yes ]; then
    check "scaled size" "24 16" "$(pngtopnm "$tmp/g.png" | head -2 | tail -1)"
fi
# An interlaced picture too large to hold whole (4200 x 4200 at 4 bytes a
# pixel) is decoded at the size asked for: its left half black.
if [ $pnm = yes ] && need_tool pnmtopng; then
    pbmmake -black 2100 4200 | pnmcat -lr - <(pbmmake -white 2100 4200) |
        pnmtopng -interlace >"$tmp/big.png" 2>/dev/null
    out=$("$cli" decode "$tmp/big.png" "$tmp/big-small.png" --size 42x42)
    check "large interlaced decode" "width=4200 height=4200 format=png" "$out"
    check "large interlaced pixels" "0 882 255 882" \
        "$(pngtopnm "$tmp/big-small.png" | ppmtoppm | ppmhist -noheader | awk '{print $1, $NF}' |
            sort -n | tr '\n' ' ' | sed 's/ $//')"
fi
"$cli" decode "$data/make_fixtures.sh" "$tmp/t.png" >/dev/null
check "text is a placeholder" 0 $?
"$cli" decode "$tmp/none.jpg" "$tmp/x.png" 2>/dev/null
check "missing file" 1 $?
"$cli" decode "$data/baseline.jpg" "$tmp/x.png" --bpp 5 2>/dev/null
check "bad depth" 2 $?

# Every image reference of the corpus books the readers load resolves and
# decodes, except references to files the corpus does not have.
if need_corpus "$corpus/MANIFEST.tsv"; then
    books=0
    for f in "$corpus"/*/*.mobi "$corpus"/*/*.azw3 "$corpus"/*/*.fb2 "$corpus"/*/*.fb2.zip \
             "$corpus"/*/*.htmlz "$corpus"/*/*.pdb; do
        [ -f "$f" ] || continue
        if ! out=$("$cli" images "$f" 2>/dev/null); then
            # Only the encrypted samples may be refused.
            case "$f" in *-drm*) ;; *) check "images of ${f#"$corpus"/} exit" 0 1 ;; esac
            continue
        fi
        books=$((books + 1))
        bad=$(printf '%s\n' "$out" | awk -F'\t' 'NF == 5 && $5 != "ok" && !($2 == "missing" && $1 == "BMP")' )
        check "images of ${f#"$corpus"/}" "" "$bad"
        placeholder=$(printf '%s\n' "$out" | awk -F'\t' '$3 == "placeholder"')
        check "no placeholder in ${f#"$corpus"/}" "" "$placeholder"
    done
    [ "$books" -gt 10 ]
    check "corpus books with images checked" 0 $?
    # Known sizes, one per kind of reference.
    out=$("$cli" images "$corpus/accessible-epub-3/accessible-epub-3.azw3" | head -1)
    check "kf8 embed, named after its image record" "$(printf 'mobi_image_1\tcontainer\tjpeg\t2100x2756\tok')" "$out"
fi
[ "$fails" -eq 0 ]
