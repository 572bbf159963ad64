// The command-line tool's JSON writer (json_writer.h).
#include "json_writer.h"

#include <cstdio>

namespace cli {

namespace {

void appendCodePoint(std::string& out, uint32_t c) {
    if (c == '"') {
        out += "\\\"";
    } else if (c == '\\') {
        out += "\\\\";
    } else if (c < 0x20) {
        static const char* const named[] = {"\\b", "\\t", "\\n", nullptr, "\\f", "\\r"};
        if (c >= 8 && c <= 13 && named[c - 8]) {
            out += named[c - 8];
        } else {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        }
    } else if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Written in place of any byte or 16-bit unit that does not decode.
constexpr uint32_t kReplacement = 0xFFFD;

}  // namespace

// Decodes UTF-8 by the length its lead byte announces. An invalid sequence replaces only its first
// byte with U+FFFD, and decoding resumes at the next byte. For example, the overlong pair C0 80
// decodes to 0, below the 0x80 minimum for two bytes, so C0 becomes U+FFFD; the lone 80, having no
// length of its own, becomes a second one.
void appendJsonString(std::string& out, const std::string& s) {
    out += '"';
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size();
    for (size_t i = 0; i < n;) {
        unsigned char b = p[i];
        uint32_t c = kReplacement;
        size_t len = 1;
        if (b < 0x80) {
            c = b;
        } else {
            size_t need = (b & 0xE0) == 0xC0   ? 2
                          : (b & 0xF0) == 0xE0 ? 3
                          : (b & 0xF8) == 0xF0 ? 4
                                               : 0;
            // A sequence cut short by the end of s fails here.
            bool ok = need > 0 && i + need <= n;
            uint32_t v = need == 2 ? b & 0x1F : need == 3 ? b & 0x0F : b & 0x07;
            for (size_t k = 1; ok && k < need; ++k) {
                if ((p[i + k] & 0xC0) != 0x80) ok = false;
                v = (v << 6) | (p[i + k] & 0x3F);
            }
            // Overlong forms, surrogates and values past U+10FFFF are refused.
            static const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
            if (ok && v >= minimum[need] && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
                c = v;
                len = need;
            }
        }
        appendCodePoint(out, c);
        i += len;
    }
    out += '"';
}

void appendJsonString(std::string& out, const LVString16& s) {
    out += '"';
    const int32_t n = s.length();
    for (int32_t i = 0; i < n; ++i) {
        uint32_t c = s[i];
        // A high surrogate followed by a low one joins into one code point, e.g. D83D DE00 gives
        // 0x1F600. Any other surrogate unit becomes U+FFFD on its own.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        appendCodePoint(out, c);
    }
    out += '"';
}

// The value holds the quoted, escaped text, ready to be copied as is into an object or array.
JsonValue JsonValue::string(const std::string& s) {
    std::string out;
    appendJsonString(out, s);
    return JsonValue(std::move(out));
}

JsonValue JsonValue::string(const LVString16& s) {
    std::string out;
    appendJsonString(out, s);
    return JsonValue(std::move(out));
}

// An empty vector gives [].
JsonValue JsonValue::array(const std::vector<JsonValue>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        out += items[i].json();
    }
    out += ']';
    return JsonValue(std::move(out));
}

// Finds the key by a linear scan; an existing field keeps its position and only takes the new JSON
// text.
JsonObject& JsonObject::set(const std::string& key, const JsonValue& value) {
    for (auto& field : fields_) {
        if (field.first == key) {
            field.second = value.json();
            return *this;
        }
    }
    fields_.emplace_back(key, value.json());
    return *this;
}

bool JsonObject::has(const std::string& key) const {
    for (const auto& field : fields_)
        if (field.first == key) return true;
    return false;
}

// Keys are escaped here, while values were already written as JSON when they were set. An object
// with no fields gives {}.
std::string JsonObject::json() const {
    std::string out = "{";
    for (size_t i = 0; i < fields_.size(); ++i) {
        if (i) out += ',';
        appendJsonString(out, fields_[i].first);
        out += ':';
        out += fields_[i].second;
    }
    out += '}';
    return out;
}

}  // namespace cli
