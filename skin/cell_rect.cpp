/*
 * Cuts a strip into four equal cells by integer division: a width of 71 gives cells of 17 and
 * leaves 3 columns unused.
 */
#include "cell_rect.h"

Rect CellRect(int32_t width, int32_t height, bool verticalStrip, int state) {
    if (verticalStrip) {
        const int32_t cellHeight = height / 4;
        return {0, state * cellHeight, width, cellHeight};
    }
    const int32_t cellWidth = width / 4;
    return {state * cellWidth, 0, cellWidth, height};
}
