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

// Points the lookup at a folder of PNG files instead (tests bring their own);
// an empty folder restores the carried pictures.
void SetPngResourceFolder(const std::u16string& folder);

// Draws label's text into frame: its font record (an empty face takes the
// embedded label face), one line (line ends become spaces) ending in an
// ellipsis where it is cut, left-aligned and vertically centred in its box,
// clipped to the box, in its colour.
void DrawLabelText(CFrame& frame, const LabelSpec& label);
