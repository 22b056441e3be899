#pragma once

#include "frame_composer.h"

#include <cstdint>
#include <optional>
#include <vector>

// Everything one frame is composed from, taken by value: two equal records
// compose the same frame, so a window need not compose or present again while
// its record stays the same. Pictures count by their serial.
struct FrameInputs {
    struct Button {
        int32_t x = 0;
        int32_t y = 0;
        uint8_t verticalStrip = 0;
        uint64_t image = 0;
        ButtonState state = ButtonState::Normal;
        uint8_t hidden = 0;
        bool operator==(const Button&) const = default;
    };
    struct Bar {
        int32_t x = 0;
        int32_t y = 0;
        uint64_t image = 0;
        int32_t percent = 0;
        bool operator==(const Bar&) const = default;
    };

    int32_t scale = 1;
    uint64_t background = 0;
    std::vector<Button> buttons;
    std::vector<Bar> bars;
    std::vector<LabelSpec> labels;
    std::optional<Rect> focusRing;

    bool operator==(const FrameInputs&) const = default;
};

FrameInputs CaptureFrameInputs(const FrameContent& content);
