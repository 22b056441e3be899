#pragma once

#include "picture.h"
#include "region.h"

#include <cstdint>
#include <memory>
#include <string>

// State of an image button; also the index of the cell drawn from its strip.
enum class ButtonState : uint32_t { Normal = 0, Hover = 1, Pressed = 2, Disabled = 3 };

// A logical font record as the labels describe their text.
struct LogFont {
    int32_t height = 0; // > 0 cell height in pixels, < 0 character height, 0 default
    int32_t width = 0;
    int32_t escapement = 0;
    int32_t orientation = 0;
    int32_t weight = 0; // 0 default, 100-900
    uint8_t italic = 0;
    uint8_t underline = 0;
    uint8_t strikeOut = 0;
    uint8_t charSet = 0;
    uint8_t outPrecision = 0;
    uint8_t clipPrecision = 0;
    uint8_t quality = 0;
    uint8_t pitchAndFamily = 0;
    std::u16string faceName; // at most 32 characters; empty takes the label face
    bool operator==(const LogFont&) const = default;
};

struct ButtonSpec {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t id = 0; // low 16 bits: strip picture number; the whole value: command id
    uint8_t verticalStrip = 0;
};

struct ButtonItem {
    CRegion hitRegion; // window coordinates
    std::unique_ptr<CPicture> image;
    std::unique_ptr<CPicture> image2x; // the same strip at twice the size, if carried
    ButtonState state = ButtonState::Normal;
    uint8_t hidden = 0;
};

struct ProgressSpec {
    int32_t x = 0;
    int32_t y = 0;
    std::u16string resourceName;
};

struct ProgressItem {
    std::unique_ptr<CPicture> image;
    std::unique_ptr<CPicture> image2x;
    int32_t percent = 0;
};

struct PaneSpec {
    int32_t x = 0;
    int32_t y = 0;
    std::u16string failImage; // may carry one "%d", the background name number
    std::u16string url;
};

// Window pixels; right and bottom exclusive.
struct EdgeRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool operator==(const EdgeRect&) const = default;
};

struct LabelSpec {
    EdgeRect rect;
    uint32_t id = 0;
    LogFont font;
    uint32_t color = 0xFF000000;
    std::u16string text;
    bool operator==(const LabelSpec&) const = default;
};
