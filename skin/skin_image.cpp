/*
 * Turns picture numbers into resource names and loads the double-size counterpart of a picture,
 * accepting it only if both dimensions are exactly twice those of the 1x picture.
 */
#include "skin_image.h"

#include <string>

std::unique_ptr<CPicture> LoadPngResource(int number) {
    const std::string name = std::to_string(number) + ".PNG";
    return LoadPngResource(std::u16string(name.begin(), name.end()));
}

std::unique_ptr<CPicture> LoadPngResource2x(const std::u16string& name, const CPicture& picture) {
    // Refused first, since an undecodable 2x picture of size 0 x 0 would otherwise pass the size
    // check below.
    if (picture.IsNull()) {
        return nullptr;
    }
    const size_t dot = name.rfind(u'.');
    std::u16string name2x = name;
    // A name without a dot gets the suffix at its end.
    name2x.insert(dot == std::u16string::npos ? name2x.size() : dot, u"@2x");
    std::unique_ptr<CPicture> picture2x = LoadPngResource(name2x);
    if (!picture2x || picture2x->Width() != 2 * picture.Width() ||
        picture2x->Height() != 2 * picture.Height()) {
        return nullptr;
    }
    return picture2x;
}

std::unique_ptr<CPicture> LoadPngResource2x(int number, const CPicture& picture) {
    const std::string name = std::to_string(number) + ".PNG";
    return LoadPngResource2x(std::u16string(name.begin(), name.end()), picture);
}
