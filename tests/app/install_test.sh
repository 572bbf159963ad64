#!/usr/bin/env bash
# install_test.sh BUILD_DIR SOURCE_DIR: cmake --install into a temporary
# prefix puts the reader program, its faces, icon, desktop file, MIME package
# and AppStream metainfo in place, and the desktop and metainfo files pass
# their validators.
set -u
build="$1"
src="$2"
. "$src/tests/support/check.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

if ! cmake --install "$build" --prefix "$tmp" >"$tmp/log" 2>&1; then
    cat "$tmp/log"
    echo "FAIL: cmake --install"
    exit 1
fi
for f in bin/vellumo bin/DejaVuSans.ttf share/applications/vellumo.desktop \
    share/mime/packages/vellumo-azw.xml share/metainfo/org.tovanek.Vellumo.metainfo.xml \
    share/icons/hicolor/scalable/apps/vellumo.svg share/icons/hicolor/256x256/apps/vellumo.png; do
    check "installed: $f" yes "$([ -s "$tmp/$f" ] && echo yes)"
done
check "the program is executable" yes "$([ -x "$tmp/bin/vellumo" ] && echo yes)"

out=$(desktop-file-validate "$tmp/share/applications/vellumo.desktop" 2>&1)
check "desktop-file-validate" "0:" "$?:$out"
out=$(appstreamcli validate --no-net "$tmp/share/metainfo/org.tovanek.Vellumo.metainfo.xml" 2>&1)
rc=$?
check "appstreamcli validate --no-net" 0 "$rc"
[ "$rc" -eq 0 ] || echo "$out"
check "the metainfo names the desktop file" 1 \
    "$(grep -c '<launchable type="desktop-id">vellumo.desktop</launchable>' \
        "$tmp/share/metainfo/org.tovanek.Vellumo.metainfo.xml")"
[ "$fails" -eq 0 ]
