#!/usr/bin/env bash
# stress_test.sh VELLUMO SOURCE_DIR: the real reader program under a virtual X
# display, pressed where a reader can hurt it: Find all and Ctrl+1 within the
# first moments of a generated 40 MB book (still being read from its start),
# a FIFO named on the command line (a message at once, no hang), and two
# programs reading two books at once, closed in either order, both books kept
# in the reading history.
#
# Needs xvfb-run and xdotool (scripts/setup.sh); without them the test is
# skipped (exit 77) unless the run is on CI or VELLUMO_REQUIRE_CORPUS=1.
set -u
app="$1"
src="$2"
. "$src/tests/support/check.sh"

skip() {
    if inputs_required; then echo "FAIL: $1"; exit 1; fi
    echo "skipped: $1"
    exit 77
}

if [ -z "${VELLUMO_STRESS_TEST_DISPLAY:-}" ]; then
    for tool in xvfb-run xdotool; do
        command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (scripts/setup.sh)"
    done
    VELLUMO_STRESS_TEST_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

tmp=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do
        if kill -0 "$p" 2>/dev/null; then kill -9 "$p" 2>/dev/null; fi
    done
    rm -rf "$tmp"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache"
export XDG_RUNTIME_DIR="$tmp/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
supp="$src/tests/app"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}suppressions=$supp/asan.supp"
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$supp/lsan.supp"
history="$XDG_DATA_HOME/vellumo/history"

wait_for() {  # SECONDS COMMAND...
    local limit=$(($1 * 100))
    shift
    for ((i = 0; i < limit; i++)); do
        "$@" && return 0
        sleep 0.01
    done
    return 1
}
window_of() { xdotool search --name "^${1//./\\.} - Vellumo\$" 2>/dev/null | head -1; }
has_window() { [ -n "$(window_of "$1")" ]; }
alive() { kill -0 "$1" 2>/dev/null; }
dead() { ! alive "$1"; }

# start NAME FILE: runs the program on FILE; sets $pid.
start() {
    "$app" "$2" >"$tmp/$1.out" 2>"$tmp/$1.err" &
    pid=$!
    pids+=("$pid")
}

# finish PID NAME: File > Exit in the window titled NAME; the exit status.
finish() {
    local w
    w=$(window_of "$2")
    [ -n "$w" ] || { echo "no window $2"; return 1; }
    xdotool windowactivate --sync "$w" 2>/dev/null || xdotool windowfocus --sync "$w"
    xdotool key --clearmodifiers --window "$w" alt+f
    sleep 0.3
    xdotool key --clearmodifiers x
    wait_for 60 dead "$1" || { echo "File > Exit did not end $2"; return 1; }
    wait "$1"
}

# book NAME MEGABYTES: a FictionBook of about that size.
book() {
    awk -v mb="$2" 'BEGIN {
        print "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        print "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\"><description>"
        print "<title-info><book-title>Stress</book-title><lang>en</lang></title-info></description><body>"
        size = 0; n = 0
        while (size < mb * 1048576) {
            s = "<section><title><p>Chapter " n "</p></title>"
            for (i = 0; i < 40; i++)
                s = s "<p>Line " i " of chapter " n ", a sentence long enough to wrap once or twice in the window.</p>"
            s = s "</section>"
            print s; size += length(s) + 1; n++
        }
        print "</body></FictionBook>"
    }' >"$tmp/$1"
}

# Find all, then Ctrl+1, within the first moments after the window shows a
# 40 MB book, and the program lives on.
step_early_commands() {
    book big.fb2 40
    start big "$tmp/big.fb2"
    local p=$pid
    if ! wait_for 60 has_window big.fb2; then
        echo "FAIL: no window for the 40 MB book"; cat "$tmp/big.err"; fails=$((fails + 1)); return
    fi
    local w
    w=$(window_of big.fb2)
    xdotool windowfocus "$w"
    xdotool key --clearmodifiers ctrl+f
    wait_for 10 has_search || true
    xdotool type --delay 0 "chapter 7 "
    xdotool key --clearmodifiers alt+a
    xdotool key --clearmodifiers Escape
    xdotool windowfocus "$w"
    xdotool key --clearmodifiers ctrl+shift+1 ctrl+1 ctrl+2 Next ctrl+1
    sleep 3
    check "Find all and Ctrl+1 right after opening a 40 MB book: the program lives" yes \
        "$(alive "$p" && echo yes)"
    finish "$p" big.fb2
    check "then it exits with 0" 0 $?
    grep -q "ERROR: AddressSanitizer\|runtime error" "$tmp/big.err" && cat "$tmp/big.err"
}
has_search() { [ -n "$(xdotool search --name '^Search$' 2>/dev/null | head -1)" ]; }

# A FIFO on the command line: the window comes with the message at once.
step_fifo() {
    mkfifo "$tmp/pipe.fb2"
    start fifo "$tmp/pipe.fb2"
    local p=$pid
    local message
    # The message box and the empty main window are both titled Vellumo.
    message() { [ "$(xdotool search --onlyvisible --name '^Vellumo$' 2>/dev/null | wc -l)" -ge 2 ]; }
    if wait_for 20 message; then
        check "a FIFO named on the command line gets the message at once" yes yes
        xdotool key --clearmodifiers Return
    else
        check "a FIFO named on the command line gets the message at once" yes no
    fi
    sleep 0.5
    check "the program still answers after the FIFO" yes "$(alive "$p" && echo yes)"
    kill "$p" 2>/dev/null
    wait "$p" 2>/dev/null
    # Nothing was ever written to the FIFO: nobody blocked on it for good.
    rm -f "$tmp/pipe.fb2"
}

# Two programs, two books, closed in either order: both kept.
step_two_programs() {
    book one.fb2 1
    book two.fb2 1
    local a b
    for order in ab ba; do
        rm -f "$history"
        start one "$tmp/one.fb2"; a=$pid
        wait_for 60 has_window one.fb2 || { echo "FAIL: no window for one.fb2"; tail -30 "$tmp/one.err"; fails=$((fails + 1)); return; }
        start two "$tmp/two.fb2"; b=$pid
        wait_for 60 has_window two.fb2 || { echo "FAIL: no window for two.fb2"; tail -30 "$tmp/two.err"; fails=$((fails + 1)); return; }
        sleep 1
        # A moves, B closes, A moves again and closes; or the other way.
        for w in one.fb2 two.fb2; do
            xdotool windowfocus --sync "$(window_of $w)"
            xdotool key --clearmodifiers Next Next
        done
        if [ "$order" = ab ]; then
            finish "$b" two.fb2
            xdotool windowfocus --sync "$(window_of one.fb2)"
            xdotool key --clearmodifiers Next
            sleep 2
            finish "$a" one.fb2
        else
            finish "$a" one.fb2
            xdotool windowfocus --sync "$(window_of two.fb2)"
            xdotool key --clearmodifiers Next
            sleep 2
            finish "$b" two.fb2
        fi
        check "closed $order: one.fb2 kept in the history" 1 "$(grep -c "^file	one\.fb2	" "$history")"
        check "closed $order: two.fb2 kept in the history" 1 "$(grep -c "^file	two\.fb2	" "$history")"
    done
}

for step in step_fifo step_two_programs step_early_commands; do
    "$step"
done
echo "stress: $fails failed"
[ "$fails" -eq 0 ]
