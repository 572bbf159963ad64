#!/usr/bin/env bash
# Rebuilds the CHM fixtures from the projects in src/ with chmcmd (Debian
# package fp-utils). The built files are committed, so the tests need no
# compiler; run this only after changing a project.
set -euo pipefail
cd "$(dirname "$0")"
for project in src/*/; do
    name=$(basename "$project")
    (cd "$project" && chmcmd --no-html-scan "$name.hhp" >/dev/null)
    mv "$project/$name.chm" "$name.chm"
done
