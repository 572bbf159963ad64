// A small TCR encoder for fixtures: a dictionary of 256 phrases (every byte
// the text uses as a phrase of its own, the rest filled with its most
// profitable substrings) and a greedy longest-match encoder.
#pragma once

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

using TcrDictionary = std::array<std::string, 256>;

// The file bytes for a given dictionary and code sequence.
inline std::string tcrFile(const TcrDictionary& dict, const std::string& codes) {
    std::string out = "!!8-Bit!!";
    for (const std::string& phrase : dict) {
        out.push_back(static_cast<char>(phrase.size()));
        out += phrase;
    }
    return out + codes;
}

// A dictionary for text: its distinct bytes first, then substrings of 2 to 8
// bytes ranked by (count - 1) x (length - 1), counted over at most the first
// sampleBytes bytes.
inline TcrDictionary tcrDictionaryFor(const std::string& text, size_t sampleBytes = 1 << 20) {
    TcrDictionary dict;
    bool used[256] = {};
    for (unsigned char c : text) used[c] = true;
    int next = 0;
    for (int b = 0; b < 256; ++b)
        if (used[b]) dict[next++] = std::string(1, static_cast<char>(b));
    const size_t n = std::min(text.size(), sampleBytes);
    std::map<std::string, long> counts;
    for (size_t len = 2; len <= 8; ++len)
        for (size_t i = 0; i + len <= n; i += 1) ++counts[text.substr(i, len)];
    std::vector<std::pair<long, std::string>> ranked;
    for (auto& [s, c] : counts)
        if (c > 1) ranked.emplace_back((c - 1) * static_cast<long>(s.size() - 1), s);
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    for (size_t i = 0; i < ranked.size() && next < 256; ++i) dict[next++] = ranked[i].second;
    // Unused entries repeat a phrase; only entry 0 may be empty.
    for (; next < 256; ++next) dict[next] = dict[0].empty() ? "x" : dict[0];
    return dict;
}

// Greedy longest-match codes of text; every byte of text must be a phrase.
inline std::string tcrEncode(const std::string& text, const TcrDictionary& dict) {
    std::map<std::string, int> index;
    size_t longest = 1;
    for (int i = 0; i < 256; ++i)
        if (!dict[i].empty() && !index.count(dict[i])) {
            index[dict[i]] = i;
            longest = std::max(longest, dict[i].size());
        }
    std::string codes;
    codes.reserve(text.size() / 2);
    for (size_t pos = 0; pos < text.size();) {
        size_t len = std::min(longest, text.size() - pos);
        for (; len > 0; --len) {
            auto it = index.find(text.substr(pos, len));
            if (it != index.end()) {
                codes.push_back(static_cast<char>(it->second));
                break;
            }
        }
        if (len == 0) return std::string();  // a byte without a phrase
        pos += len;
    }
    return codes;
}

// The whole TCR file of text.
inline std::string tcrCompress(const std::string& text) {
    TcrDictionary dict = tcrDictionaryFor(text);
    return tcrFile(dict, tcrEncode(text, dict));
}

}  // namespace testsupport
