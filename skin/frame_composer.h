#pragma once

#include "frame.h"
#include "skin_tables.h"

#include <optional>
#include <vector>

// What one frame of a skinned window is made of.
struct FrameContent {
    const CPicture* background = nullptr;
    const std::vector<ButtonSpec>* buttonSpecs = nullptr;
    const std::vector<ButtonItem>* buttons = nullptr;
    const std::vector<ProgressSpec>* progressSpecs = nullptr;
    const std::vector<ProgressItem>* progressBars = nullptr;
    const std::vector<LabelSpec>* labels = nullptr;
    // Device pixels per window pixel: 1, or 2 with the 2x pictures (the
    // background's and every button's and bar's image2x).
    int32_t scale = 1;
    const CPicture* background2x = nullptr;
    // The keyboard focus's outline, window pixels; none when it is not shown.
    std::optional<Rect> focusRing;
};

// Composes the frame, premultiplied ARGB of the background's size times the
// scale: the background, the visible buttons' cells, the bars' filled share,
// then the labels, each kind in list order, and last the focus ring.
// Positions, cells and fill widths are those of the 1x pictures times the
// scale; a scale of 2 with a 2x picture missing composes nothing.
CFrame ComposeFrame(const FrameContent& content);

// Whether every picture of content has its 2x picture.
bool Has2xPictures(const FrameContent& content);

// Columns of a bar picture width pixels wide drawn at percent, rounded down.
int ProgressFillWidth(int32_t percent, int width);

// Outlines ring: a light line just outside it and a dark one outside that, so
// that it shows on any background. It is drawn only over pixels that are
// part of the window, leaving the window's outline as it is.
// ring is in window pixels; the frame has scale device pixels to each.
void DrawFocusRing(CFrame& frame, const Rect& ring, int32_t scale = 1);
