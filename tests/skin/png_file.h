#pragma once

#include "picture.h"

#include <string>

// picture as PNG bytes: 8-bit RGBA, straight alpha, as the skin pictures are.
std::string EncodePng(const CPicture& picture);
