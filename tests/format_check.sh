#!/usr/bin/env bash
# format_check.sh SOURCE_DIR: every C++ source and header of the tree must be
# laid out as .clang-format says (clang-format --dry-run -Werror). The
# generated tables (*.inc) are left as their generator writes them.
set -u
src="$1"
if ! command -v clang-format >/dev/null 2>&1; then
    echo "format: clang-format is not installed (scripts/setup.sh installs it)"
    exit 1
fi
cd "$src" || exit 1
mapfile -d '' files < <(find engine tools app tests bench fuzz \( -name '*.cpp' -o -name '*.h' \) \
                             -type f -print0 2>/dev/null | sort -z)
if [ ${#files[@]} -eq 0 ]; then
    echo "format: no source files found under $src"
    exit 1
fi
if ! clang-format --dry-run -Werror "${files[@]}"; then
    echo "format: files above differ from .clang-format; run clang-format -i on them"
    exit 1
fi
echo "format: ${#files[@]} files checked"
