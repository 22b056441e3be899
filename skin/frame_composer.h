#pragma once

#include "frame.h"
#include "skin_tables.h"

#include <vector>

// What one frame of a skinned window is made of.
struct FrameContent {
    const CPicture* background = nullptr;
    const std::vector<ButtonSpec>* buttonSpecs = nullptr;
    const std::vector<ButtonItem>* buttons = nullptr;
    const std::vector<ProgressSpec>* progressSpecs = nullptr;
    const std::vector<ProgressItem>* progressBars = nullptr;
    const std::vector<LabelSpec>* labels = nullptr;
};

// Composes the frame, premultiplied ARGB of the background's size: the
// background, the visible buttons' cells, the bars' filled share, then the
// labels, each kind in list order.
CFrame ComposeFrame(const FrameContent& content);

// Columns of a bar picture width pixels wide drawn at percent, rounded down.
int ProgressFillWidth(int32_t percent, int width);
