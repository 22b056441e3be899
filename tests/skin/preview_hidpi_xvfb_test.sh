#!/usr/bin/env bash
# The skin preview as a real X11 window on a private Xvfb at 2x and 1.5x
# (QT_SCALE_FACTOR) and at the desktop's Xft.dpi of 192 ("xft", 2x): the window is the layout's size times the ratio in device
# pixels, its transparent corners stay out, and the pointer at a button's device
# position hovers it and clicks it (close ends the program with 101).
# SHOTS=folder keeps a screenshot of each ratio there; SCALES="1 2" picks the ratios.
set -euo pipefail
preview=$1

. "$(cd "$(dirname "$0")/../support/base" && pwd)/private_xvfb.sh"
start_xvfb 1600x1000x24 -noreset
unset QT_QPA_PLATFORM QT_SCREEN_SCALE_FACTORS QT_ENABLE_HIGHDPI_SCALING
if command -v xcompmgr >/dev/null; then
    xcompmgr >/dev/null 2>&1 &
    pids+=($!)
fi

pixel() { convert "$1" -format "%[pixel:p{$2,$3}]" info:; }
mean() { convert "$1" -crop "$2" +repage -format '%[fx:mean]' info:; }
# A window coordinate in device pixels at the ratio.
device() { awk -v v="$1" -v s="$scale" 'BEGIN { printf "%d", v * s + 0.5 }'; }

for run in ${SCALES:-2 1.5 xft}; do
    scale=$run
    factor=(env QT_SCALE_FACTOR="$scale")
    if [ "$run" = xft ]; then
        # The desktop's setting, as xrdb leaves it on the root window (kept
        # there by -noreset once this client has gone).
        xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "$(printf 'Xft.dpi:\t192')"
        scale=2
        factor=(env -u QT_SCALE_FACTOR)
    fi
    "${factor[@]}" "$preview" --no-panes --progress 37 --status "正在下载文件……" \
        --percent "37%" >"$work/preview.log" 2>&1 &
    preview_pid=$!
    pids+=($preview_pid)
    window=""
    for _ in $(seq 100); do
        window=$(xdotool search --onlyvisible --pid "$preview_pid" 2>/dev/null | head -n1 || true)
        [ -n "$window" ] && break
        sleep 0.1
    done
    [ -n "$window" ] || fail "$run: no window"
    sleep 0.5
    eval "$(xdotool getwindowgeometry --shell "$window")"
    [ "$WIDTH" = "$(device 628)" ] && [ "$HEIGHT" = "$(device 364)" ] ||
        fail "$run: size ${WIDTH}x${HEIGHT}"
    import -window root "$work/start.png"
    if [ -n "${SHOTS:-}" ]; then
        mkdir -p "$SHOTS"
        convert "$work/start.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage \
            "$SHOTS/preview-${run}.png"
    fi
    outside=$(pixel "$work/start.png" 5 5)
    [ "$(pixel "$work/start.png" "$X" "$Y")" = "$outside" ] || fail "$run: corner not transparent"
    [ "$(pixel "$work/start.png" $((X + $(device 314))) $((Y + $(device 100))))" != "$outside" ] ||
        fail "$run: no window drawn"

    # Hover over the change-location button at 361,233 (88 x 30), in device pixels.
    change="$(device 88)x$(device 30)+$((X + $(device 361)))+$((Y + $(device 233)))"
    xdotool mousemove $((X + $(device 405))) $((Y + $(device 248)))
    sleep 0.4
    import -window root "$work/hover.png"
    [ "$(mean "$work/start.png" "$change")" != "$(mean "$work/hover.png" "$change")" ] ||
        fail "$run: hover look not shown"

    # The close button at 599,8 (17 x 17).
    xdotool mousemove $((X + $(device 607))) $((Y + $(device 16))) click 1
    code=0
    for _ in $(seq 50); do kill -0 "$preview_pid" 2>/dev/null || break; sleep 0.1; done
    wait "$preview_pid" || code=$?
    [ "$code" = 101 ] || fail "$run: exit code $code: $(cat "$work/preview.log")"
    echo "preview window at ${run}${scale:+ (${scale}x)} passed"
done
