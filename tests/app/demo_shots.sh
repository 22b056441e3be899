# Sourced by the demo tests, with work the demo's folder and its output in
# $work.log: check_demo_shots checks the word on the screenshots, one of each
# state and no two alike, and the progress bar in them.
check_demo_shots() {
    grep -qx "Screenshots (6): $work/shots" "$work.log" || fail "no word on the screenshots"

    local states=(01-ready 02-path-dialog 03-downloading 04-paused 05-complete 06-installer-started)
    local state distinct
    for state in "${states[@]}"; do
        [ -s "$work/shots/$state.png" ] || fail "no screenshot $state"
    done
    [ "$(ls "$work/shots" | wc -l)" -eq 6 ] || fail "other screenshots: $(ls "$work/shots")"
    distinct=$(for state in "${states[@]}"; do
        convert "$work/shots/$state.png" -format '%#\n' info:
    done | sort -u | wc -l)
    [ "$distinct" -eq 6 ] || fail "only $distinct different pictures among the six screenshots"

    # The progress bar's left and right ends (the window is centred on 1024 x 600).
    [ "$(demo_bar 01-ready 220)" = 0 ] || fail "the bar is not empty when ready"
    [ "$(demo_bar 03-downloading 220)$(demo_bar 03-downloading 800)" = 10 ] ||
        fail "the bar is not partly filled"
    [ "$(demo_bar 05-complete 800)" = 1 ] || fail "the bar is not full on completion"
}
demo_bar() { convert "$work/shots/$1.png" -format "%[fx:p{$2,420}.r > 0.6 ? 1 : 0]" info:; }
