/*
 * Builds synthetic found-file records by filling an Image and copying it into a new object.
 */
#include "scan/CMyFileProperties.h"

void CMyFileProperties::Image::SetName(const std::u16string& text) {
    // One slot is kept for the terminating zero, so a 300-character text stores 259 characters.
    size_t n = text.size() < static_cast<size_t>(kMaxName - 1) ? text.size() : kMaxName - 1;
    for (size_t i = 0; i < n; ++i) {
        name[i] = text[i];
    }
    name[n] = 0;
    nameLength = static_cast<int32_t>(n);
}

CMyFileProperties* CMyFileProperties::MakeFolder(const std::u16string& name, uint16_t state) {
    Image image;
    image.SetName(name);
    image.attributes = kFileAttrDirectory;
    image.state = state;
    return new CMyFileProperties(image);
}
