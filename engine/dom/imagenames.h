// The names under which a Mobipocket book's image records are items of its
// container. A Mobipocket img element refers to its image by a 1-based
// "recindex" attribute; the container names the image record that lies n
// records after the first image record "mobi_image_" + n, so recindex k is
// the item of number k - 1.
#pragma once

#include <cstdint>

#include "foundation/lvstring.h"

// The attribute of a Mobipocket img element that numbers its image.
inline constexpr const char* kMobiRecIndexAttribute = "recindex";

// The prefixes of the two kinds of record items.
inline constexpr const char* kMobiImagePrefix = "mobi_image_";
inline constexpr const char* kMobiFontPrefix = "mobi_font_";

// "mobi_image_" + number.
inline LVString16 mobiImageName(int64_t number) {
    LVString16 s(kMobiImagePrefix);
    s.appendNumber(number);
    return s;
}

// The item a recindex value names.
inline LVString16 mobiImageNameForRecIndex(int64_t recindex) { return mobiImageName(recindex - 1); }

// "mobi_font_" + number: a KF8 FONT record, numbered like the images.
inline LVString16 mobiFontName(int64_t number) {
    LVString16 s(kMobiFontPrefix);
    s.appendNumber(number);
    return s;
}
