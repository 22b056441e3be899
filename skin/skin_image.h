#pragma once

#include "frame.h"
#include "picture.h"
#include "skin_tables.h"

#include <memory>
#include <string>

// Skin pictures are PNGs carried in the program, named by their key in upper
// case ("BG_1.PNG", "101.PNG"). Lookup ignores case. nullptr when missing; a
// picture that does not decode is a null picture (size 0 x 0).
std::unique_ptr<CPicture> LoadPngResource(const std::u16string& name);
std::unique_ptr<CPicture> LoadPngResource(int number);

// The 2x picture of name ("101.PNG" -> "101@2x.PNG"), for screens of two or more
// device pixels per window pixel; nullptr unless it is there and exactly twice
// the size of picture, the 1x one.
std::unique_ptr<CPicture> LoadPngResource2x(const std::u16string& name, const CPicture& picture);
std::unique_ptr<CPicture> LoadPngResource2x(int number, const CPicture& picture);

// Points the lookup at a folder of PNG files instead (tests bring their own);
// an empty folder restores the carried pictures.
void SetPngResourceFolder(const std::u16string& folder);

// Draws label's text into frame: its font record (an empty face takes the
// embedded label face), one line (line ends become spaces) ending in an
// ellipsis where it is cut, left-aligned and vertically centred in its box,
// clipped to the box, in its colour. A frame of scale device pixels per window
// pixel takes the text at its own resolution; the label's box and font stay in
// window pixels.
void DrawLabelText(CFrame& frame, const LabelSpec& label, int32_t scale = 1);
