#!/usr/bin/env bash
# window_test.sh VELLUMO SOURCE_DIR: the real reader program on a corpus book
# under a virtual X display, driven as a user would: the window titled with
# the book's name appears, a screenshot of it shows text, Ctrl+F and Ctrl+I
# open the "Search" and "Information" windows and Escape closes them, Page
# Down changes the page shown and Page Up brings it back, a wheel turn
# scrolls, Ctrl+A then Ctrl+C puts the book's words on the clipboard, File >
# Exit ends the program cleanly and writes the window placement, and a second
# start comes back at the size and place the first one closed with. The
# reading comfort: View > Pages, a page left in the first run shown again by
# the second, the contents dock (F9) whose click moves the view and whose
# move Backspace undoes, Find all filling the results dock, and the Night and
# Sepia themes darkening and tinting the page. Each step is a function; later
# steps are added to the list at the bottom. With VELLUMO_WINDOW_TEST_SHOTS
# set to a folder, the theme screenshots are kept there.
#
# Needs xvfb-run, xdotool and ImageMagick's import/convert (scripts/setup.sh);
# without them, or without the corpus, the test is skipped (exit 77) unless
# the run is on CI or VELLUMO_REQUIRE_CORPUS=1.
set -u
app="$1"
src="$2"
. "$src/tests/support/check.sh"

required() {
    [ "${VELLUMO_REQUIRE_CORPUS:-}" = 1 ] || { [ -n "${CI:-}" ] && [ "$CI" != false ] && [ "$CI" != 0 ]; }
}
skip() {
    if required; then echo "FAIL: $1"; exit 1; fi
    echo "skipped: $1"
    exit 77
}

book="$src/../shared/corpus/kapitanskaya-dochka/kapitanskaya-dochka.azw3"
title="kapitanskaya-dochka.azw3 - Vellumo"

# The outer run only starts the display and runs this script again inside it.
if [ -z "${VELLUMO_WINDOW_TEST_DISPLAY:-}" ]; then
    for tool in xvfb-run xdotool import convert; do
        command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (scripts/setup.sh)"
    done
    [ -f "$book" ] || skip "the corpus book $book is missing"
    VELLUMO_WINDOW_TEST_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

tmp=$(mktemp -d)
pid=
cleanup() {
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid"; wait "$pid" 2>/dev/null; fi
    rm -rf "$tmp"
}
trap cleanup EXIT
# The program's profile, association and data go to folders of this run.
export XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache"
export XDG_RUNTIME_DIR="$tmp/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
# A sanitizer build: findings inside the X11 libraries Qt calls are not ours.
supp="$src/tests/app"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}suppressions=$supp/asan.supp"
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$supp/lsan.supp"

# Polls COMMAND until it succeeds, at most SECONDS; false on time-out.
wait_for() {  # SECONDS COMMAND...
    local limit=$(($1 * 10))
    shift
    for ((i = 0; i < limit; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

window_id() { xdotool search --name "^${title//./\\.}\$" 2>/dev/null | head -1; }
exited() { ! kill -0 "$pid" 2>/dev/null; }
has_window() { [ -n "$(window_id)" ]; }
window_or_exit() { has_window || exited; }

# Dark pixels of the window in a screenshot of the whole screen, in per mille.
ink() {  # SHOT WINDOW
    local geometry
    eval "$(xdotool getwindowgeometry --shell "$2")"
    geometry="${WIDTH}x${HEIGHT}+${X}+${Y}"
    convert "$1" -crop "$geometry" +repage -colorspace Gray -threshold 50% \
        -format '%[fx:int(1000*(1-mean))]' info:
}

launch() {
    "$app" "$book" >"$tmp/stdout" 2>"$tmp/stderr" &
    pid=$!
    if ! wait_for 60 window_or_exit || ! has_window; then
        echo "FAIL: no window titled '$title' appeared"
        cat "$tmp/stderr"
        exit 1
    fi
    wid=$(window_id)
}

step_start() {
    launch
    check "the program loads the faces beside it" 1 \
        "$(grep -c '^loading font: DejaVuSans.ttf$' "$tmp/stdout")"
    check "the association is written under XDG_DATA_HOME" yes \
        "$([ -f "$XDG_DATA_HOME/applications/vellumo.desktop" ] && echo yes)"
}

step_screenshot() {
    sleep 0.5  # the first paint after the open
    import -window root "$tmp/shot.png"
    local dark
    dark=$(ink "$tmp/shot.png" "$wid")
    echo "dark pixels of the window: $dark per mille"
    if [ "$dark" -lt 5 ] || [ "$dark" -gt 300 ]; then
        echo "FAIL: the window shows no text (dark pixels: $dark per mille)"
        cp "$tmp/shot.png" "${TMPDIR:-/tmp}/vellumo-window-test.png"
        echo "  screenshot kept: ${TMPDIR:-/tmp}/vellumo-window-test.png"
        fails=$((fails + 1))
    fi
}

# A fingerprint of the window's pixels in a fresh screenshot.
window_print() {
    local geometry
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    geometry="${WIDTH}x${HEIGHT}+${X}+${Y}"
    import -window root "$tmp/print.png"
    convert "$tmp/print.png" -crop "$geometry" +repage -format '%#' info:
}

# The print after the window had a moment to repaint.
print_after() {  # KEY|-
    sleep 0.4
    window_print
}

step_keys() {
    xdotool mousemove --window "$wid" 200 300
    xdotool windowfocus --sync "$wid"
    local before after back
    before=$(print_after)
    xdotool key --clearmodifiers Next
    after=$(print_after)
    xdotool key --clearmodifiers Prior
    back=$(print_after)
    check "Page Down changes the page shown" yes "$([ "$before" != "$after" ] && echo yes)"
    check "Page Up brings it back" "$before" "$back"
}

step_wheel() {
    local before after
    before=$(print_after)
    # Button 5: the wheel turned toward the user, three lines on.
    xdotool mousemove --window "$wid" 200 300 click 5
    after=$(print_after)
    check "a wheel turn scrolls the view" yes "$([ "$before" != "$after" ] && echo yes)"
    xdotool key --clearmodifiers Home
}

step_clipboard() {
    printf 'nothing yet' | xclip -selection clipboard
    xdotool windowfocus --sync "$wid"
    xdotool key --clearmodifiers ctrl+a
    sleep 0.3
    xdotool key --clearmodifiers ctrl+c
    sleep 0.5
    xclip -o -selection clipboard > "$tmp/clip.txt" 2>/dev/null
    local size
    size=$(wc -c < "$tmp/clip.txt")
    echo "clipboard after Select All and Copy: $size bytes"
    # Words of the novel's first and last pages.
    check "the clipboard holds the book's opening" 1 "$(grep -c -m1 "Береги честь смолоду" "$tmp/clip.txt")"
    check "and its last words" 1 "$(grep -c -m1 "именуется Буланиным" "$tmp/clip.txt")"
    check "the clipboard holds the whole book" yes "$([ "$size" -gt 200000 ] && echo yes)"
}

# The window titled NAME, when one is there.
dialog_id() { xdotool search --name "^$1\$" 2>/dev/null | head -1; }
has_dialog() { [ -n "$(dialog_id "$1")" ]; }
no_dialog() { ! has_dialog "$1"; }

# KEY in the main window opens the window NAME; Escape closes it again.
dialog_opens_and_closes() {  # KEY NAME
    xdotool windowfocus --sync "$wid"
    xdotool key --clearmodifiers "$1"
    if ! wait_for 20 has_dialog "$2"; then
        echo "FAIL: $1 opened no window titled '$2'"
        fails=$((fails + 1))
        return
    fi
    xdotool windowfocus --sync "$(dialog_id "$2")"
    xdotool key Escape
    if ! wait_for 20 no_dialog "$2"; then
        echo "FAIL: Escape did not close the window '$2'"
        fails=$((fails + 1))
    fi
}

step_find() { dialog_opens_and_closes ctrl+f Search; }
# The keys reach the book again once the Search window is gone.
step_copy_after_find() {
    echo "after the Search window closed:"
    step_clipboard
}
step_information() { dialog_opens_and_closes ctrl+i Information; }

geometry() {
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    echo "${WIDTH}x${HEIGHT}+${X}+${Y}"
}

# A size of the user's own, for the next start to restore.
step_resize() {
    xdotool windowsize --sync "$wid" 700 560
    wait_for 10 eval '[ "$(geometry | cut -d+ -f1)" = 700x560 ]'
    closed_at=$(geometry)
    check "the window takes the new size" 700x560 "${closed_at%%+*}"
}

# File > Exit from the keyboard: the close path a user takes.
step_exit() {
    xdotool windowfocus --sync "$wid"
    xdotool key --clearmodifiers alt+f
    sleep 0.3
    xdotool key x
    if ! wait_for 30 exited; then
        echo "FAIL: File > Exit did not end the program"
        fails=$((fails + 1))
        return
    fi
    wait "$pid"
    check "the program exits with 0" 0 $?
    pid=
    if [ "$fails" -ne 0 ]; then cat "$tmp/stderr"; fi
}

step_placement_written() {
    check "closing writes the window placement" 1 \
        "$(grep -c '^MAIN_WP="@ByteArray(' "$XDG_CONFIG_HOME/Tovanek.conf" 2>/dev/null)"
}

# A crop of the window (WxH+X+Y relative to it) in a fresh screenshot.
crop() {  # GEOMETRY OUT
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    import -window root "$tmp/full.png"
    convert "$tmp/full.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage -crop "$1" +repage "$2"
}
# The right half of the window: the reading area beside a left dock.
reading_print() {
    sleep 0.5
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    crop "$((WIDTH / 2))x$((HEIGHT / 2))+$((WIDTH / 2 - 20))+$((HEIGHT / 4))" "$tmp/reading.png"
    convert "$tmp/reading.png" -format '%#' info:
}
# Mean lightness of the reading area, in per mille.
reading_light() {
    sleep 0.5
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    crop "$((WIDTH / 2))x$((HEIGHT / 2))+$((WIDTH / 2 - 20))+$((HEIGHT / 4))" "$tmp/reading.png"
    convert "$tmp/reading.png" -colorspace Gray -format '%[fx:int(1000*mean)]' info:
}
keep_shot() {  # NAME
    [ -n "${VELLUMO_WINDOW_TEST_SHOTS:-}" ] || return 0
    mkdir -p "$VELLUMO_WINDOW_TEST_SHOTS"
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    crop "${WIDTH}x${HEIGHT}+0+0" "$VELLUMO_WINDOW_TEST_SHOTS/$1.png"
}

# View > Pages from the keyboard; the choice is kept for the next start.
step_pages() {
    xdotool windowfocus --sync "$wid"
    xdotool key --clearmodifiers alt+v
    sleep 0.3
    xdotool key p
    sleep 0.5
    check "View > Pages is stored in the profile" 1 \
        "$(grep -c '^qlengine.page.view.mode=1$' "$XDG_CONFIG_HOME/Tovanek/Vellumo.conf" 2>/dev/null)"
}

# The page shown without the running header (its clock moves): the text
# below it and the status bar's "Pages N/M".
page_print() {
    sleep 0.5
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    crop "${WIDTH}x$((HEIGHT - 140))+0+140" "$tmp/page.png"
    convert "$tmp/page.png" -format '%#' info:
}

# Three pages on: the place the next start must show again.
step_leave_at_page() {
    # A click in the text drops the selection Select All made.
    xdotool mousemove --window "$wid" 300 300 click 1
    xdotool windowfocus --sync "$wid"
    local first
    first=$(page_print)
    xdotool key --clearmodifiers Next Next Next
    left_at=$(page_print)
    check "three pages on shows another page" yes "$([ "$first" != "$left_at" ] && echo yes)"
}

step_reopened_where_left() {
    launch
    sleep 1
    check "a second start restores the placement" "$closed_at" "$(geometry)"
    check "the book reopens at the page it was left on" "$left_at" "$(page_print)"
    check "the reading history is kept under XDG_DATA_HOME" 1 \
        "$(grep -c '^file	kapitanskaya-dochka.azw3	' "$XDG_DATA_HOME/vellumo/history" 2>/dev/null)"
}

# F9 opens the contents; a click on an entry moves the view, Backspace in
# the reading area comes back.
step_contents() {
    xdotool windowfocus --sync "$wid"
    xdotool key --clearmodifiers Home
    sleep 0.3
    xdotool key --clearmodifiers F9
    local before after back
    before=$(reading_print)
    # The third entry of the tree, in the dock at the window's left.
    xdotool mousemove --window "$wid" 60 150 click 1
    after=$(reading_print)
    check "a click in the contents moves the view" yes "$([ "$before" != "$after" ] && echo yes)"
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    xdotool mousemove --window "$wid" $((WIDTH - 60)) $((HEIGHT / 2)) click 1
    xdotool key --clearmodifiers BackSpace
    back=$(reading_print)
    check "Backspace undoes the move" "$before" "$back"
}

# Find all lists the hits in a dock at the left.
step_find_all() {
    xdotool windowfocus --sync "$wid"
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    crop "$((WIDTH / 3))x$((HEIGHT / 2))+0+$((HEIGHT / 3))" "$tmp/left1.png"
    xdotool key --clearmodifiers ctrl+f
    if ! wait_for 20 has_dialog Search; then
        echo "FAIL: Ctrl+F opened no Search window"
        fails=$((fails + 1))
        return
    fi
    xdotool windowfocus --sync "$(dialog_id Search)"
    xdotool type "!"
    xdotool key --clearmodifiers alt+a
    check "Find all closes the Search window" yes "$(wait_for 20 no_dialog Search && echo yes)"
    sleep 0.5
    crop "$((WIDTH / 3))x$((HEIGHT / 2))+0+$((HEIGHT / 3))" "$tmp/left2.png"
    check "Find all fills the results dock" yes \
        "$([ "$(convert "$tmp/left1.png" -format '%#' info:)" != \
            "$(convert "$tmp/left2.png" -format '%#' info:)" ] && echo yes)"
    keep_shot day
}

# View > Theme > Night darkens the page, Sepia tints it, Day brings it back.
step_themes() {
    local day night sepia back
    day=$(reading_light)
    for theme in n s d; do
        xdotool windowfocus --sync "$wid"
        xdotool key --clearmodifiers alt+v
        sleep 0.3
        xdotool key t
        sleep 0.3
        xdotool key "$theme"
        case $theme in
            n) night=$(reading_light); keep_shot night ;;
            s) sepia=$(reading_light); keep_shot sepia ;;
            d) back=$(reading_light) ;;
        esac
    done
    echo "reading area lightness (per mille): day $day, night $night, sepia $sepia, day again $back"
    check "Night darkens the page" yes "$([ "$night" -lt 300 ] && [ "$day" -gt 700 ] && echo yes)"
    check "Sepia tints it" yes "$([ "$sepia" -lt "$day" ] && [ "$sepia" -gt "$night" ] && echo yes)"
    check "Day brings the page back" "$day" "$back"
}

for step in step_start step_screenshot step_keys step_wheel step_clipboard step_find step_copy_after_find step_information step_resize \
    step_pages step_leave_at_page step_exit step_placement_written step_reopened_where_left \
    step_contents step_find_all step_themes step_exit; do
    "$step"
done
[ "$fails" -eq 0 ]
