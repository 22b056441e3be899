#include "skin_image.h"

#include <string>

std::unique_ptr<CPicture> LoadPngResource(int number) {
    const std::string name = std::to_string(number) + ".PNG";
    return LoadPngResource(std::u16string(name.begin(), name.end()));
}
