// Word lists of extracted text and how much of one list another covers, for
// tests that compare a book's text with a reference extraction.
#pragma once

#include <cctype>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// Lower-cased words of letters and digits (UTF-8 kept as is). A no-break
// space separates words like a space. With plainQuotes the typographic
// single and double quotes count as the straight apostrophe.
inline std::vector<std::string> words(const std::string& raw, bool plainQuotes = false) {
    std::string text = raw;
    for (size_t p = text.find("\xC2\xA0"); p != std::string::npos; p = text.find("\xC2\xA0", p))
        text.replace(p, 2, " ");
    if (plainQuotes) {
        for (const char* q : {"\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9C", "\xE2\x80\x9D"})
            for (size_t p = text.find(q); p != std::string::npos; p = text.find(q, p))
                text.replace(p, 3, "'");
    }
    std::vector<std::string> out;
    std::string w;
    for (unsigned char c : text) {
        if (c >= 0x80 || isalnum(c)) {
            w.push_back(static_cast<char>(c < 0x80 ? tolower(c) : c));
        } else if (!w.empty()) {
            out.push_back(w);
            w.clear();
        }
    }
    if (!w.empty()) out.push_back(w);
    return out;
}

// Share of the words of a found in b, counting repeats.
inline double coverage(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.empty()) return 1.0;
    std::map<std::string, int> have;
    for (const auto& w : b) ++have[w];
    size_t hit = 0;
    for (const auto& w : a) {
        auto it = have.find(w);
        if (it != have.end() && it->second > 0) {
            --it->second;
            ++hit;
        }
    }
    return static_cast<double>(hit) / static_cast<double>(a.size());
}

}  // namespace testsupport
