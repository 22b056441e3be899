/*
 * Composes one frame of the window from borrowed content, painting back to front so that later
 * parts cover earlier ones. ComposeFrame checks the pictures first, sizes the frame by the 1x
 * background, and passes that frame to the drawing functions in turn. Buttons and bars are each
 * described by two lists paired by index, specs for the places and items for pictures and state;
 * an entry without a partner is not drawn. Layout is worked out in 1x pixels and then multiplied
 * by the scale, so both scales show the same arrangement.
 */
#include "frame_composer.h"

#include "cell_rect.h"
#include "skin_image.h"

#include <algorithm>

namespace {

Rect Scaled(Rect rect, int32_t scale) {
    return {rect.x * scale, rect.y * scale, rect.width * scale, rect.height * scale};
}

// The picture drawn at scale: the 1x one or its 2x one.
const CPicture* AtScale(const std::unique_ptr<CPicture>& image,
                        const std::unique_ptr<CPicture>& image2x, int32_t scale) {
    return scale == 2 ? image2x.get() : image.get();
}

void DrawButtons(CFrame& frame, const FrameContent& content) {
    if (!content.buttonSpecs || !content.buttons) {
        return;
    }
    const int32_t scale = content.scale;
    const size_t count = std::min(content.buttonSpecs->size(), content.buttons->size());
    for (size_t i = 0; i < count; ++i) {
        const ButtonItem& button = (*content.buttons)[i];
        const CPicture* picture = AtScale(button.image, button.image2x, scale);
        // The 1x picture is required even at scale 2, because the cell is measured on it.
        if (button.hidden || !button.image || button.image->IsNull() || !picture) {
            continue;
        }
        const ButtonSpec& spec = (*content.buttonSpecs)[i];
        // The 1x cell scaled, so that the cells line up with the 1x ones even
        // where the strip's width is no multiple of four.
        const Rect cell = CellRect(button.image->Width(), button.image->Height(),
                                   spec.verticalStrip != 0, static_cast<int>(button.state));
        frame.DrawPicture({spec.x * scale, spec.y * scale}, *picture, Scaled(cell, scale));
    }
}

void DrawProgressBars(CFrame& frame, const FrameContent& content) {
    if (!content.progressSpecs || !content.progressBars) {
        return;
    }
    const size_t count = std::min(content.progressSpecs->size(), content.progressBars->size());
    for (size_t i = 0; i < count; ++i) {
        const ProgressItem& bar = (*content.progressBars)[i];
        const CPicture* picture = AtScale(bar.image, bar.image2x, content.scale);
        if (!bar.image || bar.image->IsNull() || !picture) {
            continue;
        }
        const int fill = ProgressFillWidth(bar.percent, bar.image->Width());
        if (fill <= 0) {
            continue;
        }
        const ProgressSpec& spec = (*content.progressSpecs)[i];
        // The picture's left part is drawn, cut at fill: a bar 200 wide at 25 percent and scale 2
        // copies 100 columns of the 2x picture.
        frame.DrawPicture({spec.x * content.scale, spec.y * content.scale}, *picture,
                          Scaled({0, 0, fill, bar.image->Height()}, content.scale));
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
        // The colour replaces the pixel without blending, so plotting one twice, as happens with a
        // box one row high, changes nothing more.
        if ((pixel >> 24) != 0) {
            pixel = colour;
        }
    };
    for (int32_t x = box.x; x < box.x + box.width; ++x) {
        plot(x, box.y);
        plot(x, box.y + box.height - 1);
    }
    // The two rows above already hold the corners, so the sides start one pixel below the top and
    // stop one above the bottom.
    for (int32_t y = box.y + 1; y < box.y + box.height - 1; ++y) {
        plot(box.x, y);
        plot(box.x + box.width - 1, y);
    }
}

} // namespace

void DrawFocusRing(CFrame& frame, const Rect& ring, int32_t scale) {
    if (ring.IsEmpty() || frame.IsNull() || scale < 1) {
        return;
    }
    // Each line is one window pixel wide: scale device pixels.
    const Rect box{ring.x * scale, ring.y * scale, ring.width * scale, ring.height * scale};
    // Each pass draws a one-pixel outline i pixels outside the box. At scale 2, passes 1 and 2
    // make the light line and 3 and 4 the dark one, and the inside of the box is not touched.
    for (int32_t i = 1; i <= 2 * scale; ++i) {
        OutlineOver(frame, {box.x - i, box.y - i, box.width + 2 * i, box.height + 2 * i},
                    i <= scale ? 0xFFFFFFFF : 0xFF1A1A1A);
    }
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
    // 33 percent of 50 columns is 1650 / 100 = 16. The product is 64-bit because 100 times a large
    // width would not fit in 32 bits.
    return static_cast<int>(std::min<uint64_t>(product / 100, static_cast<uint64_t>(width)));
}

bool Has2xPictures(const FrameContent& content) {
    if (!content.background2x) {
        return false;
    }
    if (content.buttons) {
        // Hidden buttons count too, so showing one later does not change whether scale 2 is
        // possible.
        for (const ButtonItem& button : *content.buttons) {
            if (!button.image2x) {
                return false;
            }
        }
    }
    if (content.progressBars) {
        for (const ProgressItem& bar : *content.progressBars) {
            if (!bar.image2x) {
                return false;
            }
        }
    }
    return true;
}

CFrame ComposeFrame(const FrameContent& content) {
    // Has2xPictures also guarantees that background2x is not null where it is dereferenced below.
    // Refused content gives a null frame.
    if (!content.background || content.background->IsNull() ||
        (content.scale != 1 && (content.scale != 2 || !Has2xPictures(content)))) {
        return {};
    }
    const int32_t scale = content.scale;
    const CPicture& background = scale == 2 ? *content.background2x : *content.background;
    // The size comes from the 1x background at either scale, so a 2x picture of another size is
    // clipped or leaves a transparent edge instead of resizing the window.
    CFrame frame(content.background->Width() * scale, content.background->Height() * scale);
    frame.DrawPicture({0, 0}, background, {0, 0, background.Width(), background.Height()});
    DrawButtons(frame, content);
    DrawProgressBars(frame, content);
    if (content.labels) {
        for (const LabelSpec& label : *content.labels) {
            DrawLabelText(frame, label, scale);
        }
    }
    if (content.focusRing) {
        DrawFocusRing(frame, *content.focusRing, scale);
    }
    return frame;
}
