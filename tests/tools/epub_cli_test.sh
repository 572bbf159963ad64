#!/usr/bin/env bash
# vellumo-cli on EPUB books made here with zip: properties, contents, text,
# container items and embedded fonts (book-fonts); an encrypted book shows its message.
set -u
cli="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
src="$2"
. "$src/tests/support/check.sh"
need_tool zip || exit $((fails > 0))
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export LC_ALL=C.UTF-8

make_book() {  # DIR OUT: mimetype first and stored, the rest deflated
    (cd "$1" && zip -q -X -0 "$2" mimetype && zip -q -X -r -9 "$2" . -x mimetype)
}

b="$tmp/book"
mkdir -p "$b/META-INF" "$b/Text" "$b/Fonts"
printf 'application/epub+zip' > "$b/mimetype"
cat > "$b/META-INF/container.xml" <<'X'
<?xml version="1.0"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
<rootfiles><rootfile full-path="content.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>
X
cat > "$b/content.opf" <<'X'
<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="id">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
<dc:title>Small Book</dc:title><dc:creator>Ann Author</dc:creator><dc:language>en</dc:language>
<dc:identifier id="id">urn:uuid:11111111-2222-3333-4444-555555555555</dc:identifier>
<meta name="calibre:series" content="Smalls"/><meta name="calibre:series_index" content="2"/>
</metadata>
<manifest>
<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>
<item id="css" href="Text/style.css" media-type="text/css"/>
<item id="c1" href="Text/one.xhtml" media-type="application/xhtml+xml"/>
<item id="c2" href="Text/two.xhtml" media-type="application/xhtml+xml"/>
</manifest>
<spine toc="ncx"><itemref idref="c1"/><itemref idref="c2"/></spine>
</package>
X
cat > "$b/toc.ncx" <<'X'
<?xml version="1.0" encoding="utf-8"?>
<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1"><navMap>
<navPoint><navLabel><text>One</text></navLabel><content src="Text/one.xhtml"/>
<navPoint><navLabel><text>Later</text></navLabel><content src="Text/one.xhtml#later"/></navPoint>
</navPoint>
<navPoint><navLabel><text>Two</text></navLabel><content src="Text/two.xhtml"/></navPoint>
</navMap></ncx>
X
cat > "$b/Text/style.css" <<'X'
@font-face { font-family: "Book Sans"; src: url(../Fonts/sans.ttf); }
@font-face { font-family: "Gone"; font-style: italic; src: url(../Fonts/gone.ttf); }
X
for n in one two; do
cat > "$b/Text/$n.xhtml" <<X
<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>$n</title>
<link rel="stylesheet" type="text/css" href="style.css"/></head>
<body><h1>Chapter $n</h1><p id="later">Text of $n.</p></body></html>
X
done
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
if [ -f "$font" ]; then cp "$font" "$b/Fonts/sans.ttf"; else
    missing_input "the font $font (fonts-dejavu-core)"
    printf 'not a font' > "$b/Fonts/sans.ttf"
fi
make_book "$b" "$tmp/small.epub"

props=$("$cli" props "$tmp/small.epub" | grep -E '^doc\.(title|authors|language|series|file\.format=)')
check "props" "doc.authors=Ann Author
doc.file.format=EPUB
doc.language=en
doc.series.name=Smalls
doc.series.number=2
doc.title=Small Book" "$props"
check "toc" "1	One	/body/DocFragment[1].0
2	Later	/body/DocFragment[1]/body/p.0
1	Two	/body/DocFragment[2].0" "$("$cli" toc "$tmp/small.epub")"
check "text" "Chapter one
Text of one.
Chapter two
Text of two." "$("$cli" text "$tmp/small.epub")"
check "items" "yes" "$("$cli" items "$tmp/small.epub" | grep -q '^Text/one.xhtml	' && echo yes)"
if [ -f "$font" ]; then
    check "book-fonts" "Fonts/sans.ttf	Book Sans	regular	ok
Fonts/gone.ttf	Gone	italic	missing" "$("$cli" book-fonts "$tmp/small.epub")"
fi

# Real encryption of a content file: the message page instead of the text.
cat > "$b/META-INF/encryption.xml" <<'X'
<?xml version="1.0"?>
<encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container"
  xmlns:enc="http://www.w3.org/2001/04/xmlenc#">
<enc:EncryptedData><enc:EncryptionMethod Algorithm="http://www.w3.org/2001/04/xmlenc#aes128-cbc"/>
<enc:CipherData><enc:CipherReference URI="Text/two.xhtml"/></enc:CipherData></enc:EncryptedData>
</encryption>
X
make_book "$b" "$tmp/drm.epub"
check "drm" "Encrypted content" "$("$cli" text "$tmp/drm.epub" | head -1)"

# A spine that names one chapter 40 times: the book loads what its budget
# allows, the text ends with the notice and a warning gives the reason.
spine=$(printf '<itemref idref="c1"/>%.0s' $(seq 40))
sed -i "s|<spine toc=\"ncx\">.*</spine>|<spine toc=\"ncx\">$spine</spine>|" "$b/content.opf"
rm "$b/META-INF/encryption.xml"
make_book "$b" "$tmp/repeats.epub"
"$cli" text "$tmp/repeats.epub" > "$tmp/out" 2> "$tmp/err"
check "repeats status" "0" "$?"
check "repeats copies" "17" "$(grep -c '^Text of one.$' "$tmp/out")"
check "repeats notice" "[The rest of this book could not be loaded: it repeats its parts more often than a book may.]" \
    "$(grep -v '^$' "$tmp/out" | tail -1)"
check "repeats warning" "vellumo-cli: warning: only the beginning of $tmp/repeats.epub was loaded: it repeats its parts more often than a book may" \
    "$(cat "$tmp/err")"

# A broken package: the EPUB message page and exit status 1.
printf 'garbage' > "$b/content.opf"
make_book "$b" "$tmp/bad.epub"
"$cli" props "$tmp/bad.epub" > /dev/null 2> "$tmp/err"
check "bad status" "1" "$?"
check "bad message" "ERROR: Error reading EPUB format" "$(cat "$tmp/err")"

[ "$fails" -eq 0 ] && echo "epub: all checks passed"
exit $((fails > 0))
