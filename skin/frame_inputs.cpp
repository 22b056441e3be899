/*
 * Copies what a frame depends on into a record that can be compared later. The content holds
 * pointers to lists that go on changing, so their values are copied out, while a picture is
 * reduced to its serial, which spares comparing pixels.
 */
#include "frame_inputs.h"

#include <algorithm>

namespace {

uint64_t ImageKey(const CPicture* image) {
    // 0 stands for no picture.
    return image ? image->Serial() : 0;
}

} // namespace

FrameInputs CaptureFrameInputs(const FrameContent& content) {
    FrameInputs inputs;
    inputs.scale = content.scale;
    inputs.background = ImageKey(content.background);
    if (content.buttonSpecs && content.buttons) {
        // Entries past the shorter list are left out, as the composer does not draw them either,
        // so a change there does not make the record differ.
        const size_t count = std::min(content.buttonSpecs->size(), content.buttons->size());
        inputs.buttons.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            const ButtonSpec& spec = (*content.buttonSpecs)[i];
            const ButtonItem& item = (*content.buttons)[i];
            inputs.buttons.push_back({spec.x, spec.y, spec.verticalStrip,
                                      ImageKey(item.image.get()), item.state, item.hidden});
        }
    }
    if (content.progressSpecs && content.progressBars) {
        const size_t count = std::min(content.progressSpecs->size(), content.progressBars->size());
        inputs.bars.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            const ProgressSpec& spec = (*content.progressSpecs)[i];
            const ProgressItem& item = (*content.progressBars)[i];
            inputs.bars.push_back({spec.x, spec.y, ImageKey(item.image.get()), item.percent});
        }
    }
    if (content.labels) {
        inputs.labels = *content.labels;
    }
    inputs.focusRing = content.focusRing;
    return inputs;
}
