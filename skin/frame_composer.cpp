#include "frame_composer.h"

#include "cell_rect.h"
#include "skin_image.h"

#include <algorithm>

namespace {

void DrawButtons(CFrame& frame, const FrameContent& content) {
    if (!content.buttonSpecs || !content.buttons) {
        return;
    }
    const size_t count = std::min(content.buttonSpecs->size(), content.buttons->size());
    for (size_t i = 0; i < count; ++i) {
        const ButtonItem& button = (*content.buttons)[i];
        if (button.hidden || !button.image || button.image->IsNull()) {
            continue;
        }
        const ButtonSpec& spec = (*content.buttonSpecs)[i];
        const Rect cell = CellRect(button.image->Width(), button.image->Height(),
                                   spec.verticalStrip != 0, static_cast<int>(button.state));
        frame.DrawPicture({spec.x, spec.y}, *button.image, cell);
    }
}

void DrawProgressBars(CFrame& frame, const FrameContent& content) {
    if (!content.progressSpecs || !content.progressBars) {
        return;
    }
    const size_t count = std::min(content.progressSpecs->size(), content.progressBars->size());
    for (size_t i = 0; i < count; ++i) {
        const ProgressItem& bar = (*content.progressBars)[i];
        if (!bar.image || bar.image->IsNull()) {
            continue;
        }
        const int fill = ProgressFillWidth(bar.percent, bar.image->Width());
        if (fill <= 0) {
            continue;
        }
        const ProgressSpec& spec = (*content.progressSpecs)[i];
        frame.DrawPicture({spec.x, spec.y}, *bar.image, {0, 0, fill, bar.image->Height()});
    }
}

} // namespace

int ProgressFillWidth(int32_t percent, int width) {
    if (width <= 0) {
        return 0;
    }
    // Unsigned product as the bar has always been drawn; a value outside 0-100
    // is held to the picture instead of reading past it.
    const uint64_t product =
        static_cast<uint64_t>(static_cast<uint32_t>(std::clamp(percent, 0, 100))) *
        static_cast<uint32_t>(width);
    return static_cast<int>(std::min<uint64_t>(product / 100, static_cast<uint64_t>(width)));
}

CFrame ComposeFrame(const FrameContent& content) {
    if (!content.background || content.background->IsNull()) {
        return {};
    }
    const CPicture& background = *content.background;
    CFrame frame(background.Width(), background.Height());
    frame.DrawPicture({0, 0}, background, {0, 0, background.Width(), background.Height()});
    DrawButtons(frame, content);
    DrawProgressBars(frame, content);
    if (content.labels) {
        for (const LabelSpec& label : *content.labels) {
            DrawLabelText(frame, label);
        }
    }
    return frame;
}
