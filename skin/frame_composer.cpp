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

void OutlineOver(CFrame& frame, const Rect& box, uint32_t colour) {
    uint32_t* bits = frame.Bits();
    const auto plot = [&](int32_t x, int32_t y) {
        if (x < 0 || y < 0 || x >= frame.Width() || y >= frame.Height()) {
            return;
        }
        uint32_t& pixel = bits[static_cast<size_t>(y) * static_cast<size_t>(frame.Width()) +
                               static_cast<size_t>(x)];
        if ((pixel >> 24) != 0) {
            pixel = colour;
        }
    };
    for (int32_t x = box.x; x < box.x + box.width; ++x) {
        plot(x, box.y);
        plot(x, box.y + box.height - 1);
    }
    for (int32_t y = box.y + 1; y < box.y + box.height - 1; ++y) {
        plot(box.x, y);
        plot(box.x + box.width - 1, y);
    }
}

} // namespace

void DrawFocusRing(CFrame& frame, const Rect& ring) {
    if (ring.IsEmpty() || frame.IsNull()) {
        return;
    }
    OutlineOver(frame, {ring.x - 1, ring.y - 1, ring.width + 2, ring.height + 2}, 0xFFFFFFFF);
    OutlineOver(frame, {ring.x - 2, ring.y - 2, ring.width + 4, ring.height + 4}, 0xFF1A1A1A);
}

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
    if (content.focusRing) {
        DrawFocusRing(frame, *content.focusRing);
    }
    return frame;
}
