#!/usr/bin/env bash
# vellumo-cli over CHM books: chminfo, and items/toc/props of a loaded CHM.
set -u
cli="$1"
data="$2/chm"
. "$(dirname "$0")/../support/check.sh"

out=$("$cli" chminfo "$data/cyr.chm")
check "chminfo exit" 0 $?
check "chminfo" 'version=3
lcid=00000419
language=ru
codepage=cp1251
title=Капитанская дочка
default.topic=index.htm
contents.file=toc.hhc
index.file=
default.font=
binary.index=0
binary.toc=0
toc.file=toc.hhc
urltbl.entries=-1
urlstr.entries=-1
items=4' "$out"

out=$("$cli" items "$data/nested.chm")
check "items" '/_#_README_#_	136
/a.htm	196
/b.htm	149
/c.htm	101
/d.htm	97
/img/pic.png	67
/toc.hhc	609' "$out"

out=$("$cli" toc "$data/nested.chm")
check "toc" '1	Part X	/body/DocFragment[1]/body/h1[1]
1	Part Y & more	/body/DocFragment[1]/body/h1[2]
2	Child of Y	/body/DocFragment[2]
1	Delta	/body/DocFragment[3]' "$out"

out=$("$cli" props "$data/font.chm" | grep -E '^doc\.(file\.format|title)=')
check "props" 'doc.file.format=CHM
doc.title=Шрифт' "$out"

"$cli" chminfo "$data/build.sh" >/dev/null 2>&1
check "chminfo of a non-CHM" 1 $?
"$cli" text "$data/crash-lzxreset.chm" >/dev/null 2>&1
check "a CHM that crashes chmlib" 1 $?

exit $((fails > 0))
