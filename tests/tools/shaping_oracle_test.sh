#!/usr/bin/env bash
# text-png's glyph clusters against hb-shape's for the same face and size:
# per cluster (in visual order) the glyph ids and the advance must be equal.
# Faces come from Debian's font packages (scripts/setup.sh); a script whose
# face is missing is reported and skipped unless VELLUMO_REQUIRE_FONTS is set.
set -u
cli="$1"
. "$(dirname "$0")/../support/check.sh"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

if ! command -v hb-shape >/dev/null 2>&1; then
    echo "SKIP: hb-shape not installed (libharfbuzz-bin)"
    exit 0
fi

dejavu="$(dirname "$cli")/DejaVuSans.ttf"
# name | font file | size | text
cases=(
    "Arabic|$dejavu|24|كلّ أوّلًا تتأتّى لا"
    "Hebrew with points|$dejavu|24|בְּרֵאשִׁית בָּרָא אֱלֹהִים"
    "Devanagari|/usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf|24|क्षत्रिय हिन्दी श्री कार्य"
    "Bengali|/usr/share/fonts/truetype/lohit-bengali/Lohit-Bengali.ttf|24|বাংলা ভাষা ক্ষেত্র"
    "Tamil|/usr/share/fonts/truetype/lohit-tamil/Lohit-Tamil.ttf|24|தமிழ் கொடு கௌ"
    "Thai|/usr/share/fonts/truetype/tlwg/Garuda.ttf|24|ภาษาไทย ที่นี่ น้ำ"
    "Khmer|/usr/share/fonts/truetype/khmeros/KhmerOSsys.ttf|24|ភាសាខ្មែរ ស្ត្រី"
    "Myanmar|/usr/share/fonts/truetype/padauk/Padauk-Regular.ttf|24|မြန်မာ ကြိုး"
    "Japanese|/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf|24|吾輩は猫である。名前はまだ無い。"
    "Latin ligatures|$dejavu|20|fit flow AV"
)

# hb-shape's "[g=c@dx,dy+a|...]" as one line per run of glyphs of one
# cluster: "glyphs=ID,ID advance=A".
hb_clusters() {
    tr -d '[]' | tr '|' '\n' | sed -E 's/^([0-9]+)=([0-9]+)(@[-0-9]+,[-0-9]+)?\+(-?[0-9]+)$/\2 \1 \4/' |
        awk '{ if (NR > 1 && $1 != c) { print "glyphs=" g " advance=" a; g = ""; a = 0 }
               c = $1; g = (g == "" ? $2 : g "," $2); a += $3 }
             END { if (NR) print "glyphs=" g " advance=" a }'
}

for entry in "${cases[@]}"; do
    IFS='|' read -r name font size text <<<"$entry"
    if [ ! -f "$font" ]; then
        if [ -n "${VELLUMO_REQUIRE_FONTS:-}" ]; then
            check "face for $name" "present" "missing $font"
        else
            echo "SKIP: $name: no $font"
        fi
        continue
    fi
    dir="$tmp/$(echo "$name" | tr ' ' _)"
    mkdir -p "$dir"
    out=$("$cli" text-png "$text" "$dir/ours.png" --font-file "$font" --size "$size")
    check "text-png $name" 0 $?
    ours=$(echo "$out" | grep '^cluster=' | sed -E 's/^cluster=[0-9]+ chars=[^ ]+ //')
    theirs=$(hb-shape --no-glyph-names --font-size="$size" "$font" "$text" | hb_clusters)
    check "clusters of $name" "$theirs" "$ours"
    # The picture hb-view draws, kept beside ours when asked for.
    if [ -n "${VELLUMO_SHAPING_PNG_DIR:-}" ]; then
        mkdir -p "$VELLUMO_SHAPING_PNG_DIR"
        cp "$dir/ours.png" "$VELLUMO_SHAPING_PNG_DIR/$(basename "$dir").ours.png"
        hb-view --font-size="$size" -o "$VELLUMO_SHAPING_PNG_DIR/$(basename "$dir").hb.png" \
            "$font" "$text" 2>/dev/null
    fi
done

[ "$fails" -eq 0 ]
