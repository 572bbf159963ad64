// Base64 text of bytes, as a FictionBook binary holds a picture.
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

template <class Bytes>
std::string base64(const Bytes& data) {
    static const char* kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each pass packs up to three bytes into a 24-bit value and writes four characters; a short
    // last group pads with '=', so two trailing bytes give three letters then one '='.
    for (size_t i = 0; i < data.size(); i += 3) {
        // The cast through uint8_t keeps a signed char such as -1 as 0xFF instead of
        // sign-extending it.
        uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(data[i])) << 16;
        if (i + 1 < data.size()) v |= static_cast<uint32_t>(static_cast<uint8_t>(data[i + 1])) << 8;
        if (i + 2 < data.size()) v |= static_cast<uint8_t>(data[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < data.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < data.size() ? kAlphabet[v & 63] : '=';
    }
    return out;
}

}  // namespace testsupport
