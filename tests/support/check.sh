# Sourced by the command-line test scripts: check NAME EXPECTED ACTUAL counts
# a failure in $fails and prints both values when they differ.
fails=0
check() {
    if [ "$2" != "$3" ]; then
        echo "FAIL: $1"
        echo "  expected: $2"
        echo "  actual:   $3"
        fails=$((fails + 1))
    fi
}

# A run on CI (CI set to anything but "false" or "0") or with
# VELLUMO_REQUIRE_CORPUS=1 must have every input: the shared corpus and the
# tools scripts/setup.sh installs. Elsewhere a missing input skips the checks
# that need it.
inputs_required() {
    [ "${VELLUMO_REQUIRE_CORPUS:-}" = 1 ] && return 0
    [ -n "${CI:-}" ] && [ "$CI" != false ] && [ "$CI" != 0 ]
}

# missing_input WHAT: counts a failure when inputs are required, else notes
# the skip. Returns 1, so that `need_corpus FILE || continue` skips the
# checks of a missing input.
missing_input() {
    if inputs_required; then
        echo "FAIL: $1 is required (CI or VELLUMO_REQUIRE_CORPUS=1) but missing"
        fails=$((fails + 1))
    else
        echo "skipped: $1 is missing"
    fi
    return 1
}

# corpus_dir DEFAULT: $VELLUMO_CORPUS when set, else DEFAULT.
corpus_dir() { printf '%s' "${VELLUMO_CORPUS:-$1}"; }
# need_corpus PATH: true when the corpus file or folder PATH exists.
need_corpus() { [ -e "$1" ] || missing_input "the shared corpus ($1)"; }
# need_tool NAME: true when the command NAME is installed.
need_tool() { command -v "$1" >/dev/null 2>&1 || missing_input "the tool $1 (scripts/setup.sh)"; }
