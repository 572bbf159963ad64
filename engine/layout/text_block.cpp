// The paragraph formatter: measuring, line breaking, alignment, drawing and
// the mapping between points and characters of a formatted block.
#include "layout/text_block.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "foundation/textutil.h"
#include "graphics/imagesource.h"
#include "graphics/text_shaper.h"
#include "layout/bidi.h"
#include "layout/hyphenation.h"
#include "layout/line_breaks.h"

namespace {

constexpr lvchar16 kNbsp = 0x00A0;
constexpr lvchar16 kDefChar = u'?';
constexpr int32_t kMaxChars = INT32_MAX - 16;
constexpr uint8_t kObjectFlags =
    static_cast<uint8_t>(CharFlagObject) | static_cast<uint8_t>(CharFlagBreakAfter);

int32_t clamp32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

bool isBlankFlag(uint8_t f) { return (f & CharFlagSpace) != 0; }

// The line box of a text source whose font is h pixels high.
int32_t lineBox(const LVTextSource& src, int32_t h) {
    if (src.lineHeight > 0) return src.lineHeight;
    return static_cast<int32_t>(static_cast<int64_t>(h) * src.interval / 16);
}

bool isHangingPunct(lvchar16 c) {
    return c == u'!' || c == u',' || c == u'.' || c == u':' || c == u';';
}

bool isDashChar(lvchar16 c) { return (charProps(c) & CharPropHyphen) != 0; }

// Widths of a run's characters as the formatter uses them: cumulative, a
// soft hyphen taking no room (the hyphen is added where a line ends on it).
// flags receives the measuring flags.
void measureRun(LVFont* font, const lvchar16* text, int32_t length, int32_t letterSpacing,
                int32_t* widths, uint8_t* flags) {
    if (length <= 0) return;
    if (!font) {
        for (int32_t i = 0; i < length; ++i) {
            widths[i] = 0;
            flags[i] = measureCharFlags(text[i]);
        }
        return;
    }
    font->measureChars(text, length, widths, flags, INT_MAX, kDefChar, letterSpacing, false);
    for (int32_t i = 0; i < length; ++i)
        if (text[i] == kSoftHyphen) widths[i] = i > 0 ? widths[i - 1] : 0;
}

// Cumulative widths of a word as drawn (from its right edge when it runs
// right to left): shaped through its fonts or measured per character.
void wordWidths(LVFont* font, const lvchar16* text, int32_t length, int32_t letterSpacing,
                bool shaped, bool rtl, int32_t* widths) {
    if (length <= 0) return;
    if (shaped && font) {
        thread_local LVShapedRun run;
        shapeText(font, text, length, rtl, letterSpacing, run);
        for (int32_t i = 0; i < length; ++i) widths[i] = run.widths[static_cast<size_t>(i)];
        return;
    }
    thread_local std::vector<uint8_t> flags;
    flags.resize(static_cast<size_t>(length));
    measureRun(font, text, length, letterSpacing, widths, flags.data());
}

// How far an italic glyph's ink reaches past its advance.
int32_t italicOverhang(LVFont* font, lvchar16 c) {
    if (!font || !font->italic()) return 0;
    LVGlyphMetrics m;
    if (!font->glyphMetrics(c, &m, kDefChar)) return 0;
    int32_t over = m.width + m.left - m.advance;
    return over > 0 ? over : 0;
}

// Working arrays of one paragraph, kept between paragraphs so that most
// paragraphs need no allocation.
struct ParagraphArrays {
    std::vector<int32_t> widths;  // cumulative through character k
    std::vector<uint8_t> flags;
    std::vector<int32_t> source;  // source index of character k
    std::vector<uint8_t> levels;  // bidi embedding level of character k (right-to-left text)
    std::vector<uint8_t> shaped;  // 1 where character k was measured through shaping
    std::vector<uint8_t> scratch;
    void resize(size_t n) {
        if (widths.size() < n) {
            widths.resize(n);
            flags.resize(n);
            source.resize(n);
            levels.resize(n);
            shaped.resize(n);
            scratch.resize(n);
        }
    }
    void trim() {
        constexpr size_t kKeep = 8192;
        if (widths.size() > kKeep) {
            widths.resize(kKeep);
            widths.shrink_to_fit();
            flags.resize(kKeep);
            flags.shrink_to_fit();
            source.resize(kKeep);
            source.shrink_to_fit();
            levels.resize(kKeep);
            levels.shrink_to_fit();
            shaped.resize(kKeep);
            shaped.shrink_to_fit();
            scratch.resize(kKeep);
            scratch.shrink_to_fit();
        }
    }
};

thread_local ParagraphArrays tArrays;

}  // namespace

// ---- the formatter ----------------------------------------------------------

class LVTextFormatter {
public:
    explicit LVTextFormatter(LVTextBlock& block) : b_(block) {}

    void run() {
        const auto& src = b_.sources_;
        int32_t count = static_cast<int32_t>(src.size());
        objWidth_.assign(src.size(), 0);
        objHeight_.assign(src.size(), 0);
        int32_t start = 0;
        for (int32_t i = 1; i <= count; ++i) {
            bool startsHere = i == count || ((src[i].flags & SrcAlignMask) != 0 &&
                                             !(src[i - 1].flags & SrcRunIn));
            if (startsHere) {
                paragraph(start, i);
                start = i;
            }
        }
        tArrays.trim();
    }

private:
    LVTextBlock& b_;
    std::vector<int32_t> objWidth_, objHeight_;

    // Paragraph state.
    const lvchar16* text_ = nullptr;
    int32_t n_ = 0;
    int32_t paraStart_ = 0;  // index of the paragraph's first character in chars_
    int32_t* w_ = nullptr;
    uint8_t* fl_ = nullptr;
    int32_t* src_ = nullptr;
    // Right-to-left text: the paragraph's levels, shaped text and base
    // direction; rtl_ false leaves everything as for left-to-right text.
    bool rtl_ = false;
    bool baseRtl_ = false;
    uint8_t* lev_ = nullptr;
    uint8_t* sh_ = nullptr;  // characters measured through shaping
    bool anyShaped_ = false;
    LVShapedRun run_;
    std::vector<uint8_t> runShaped_;   // per source of the paragraph: measured by shaping
    bool interBreaks_ = false;         // break places between characters that are not blanks
    std::vector<uint8_t> lineLevels_;  // levels of the words of the line being built
    int align_ = 0;
    int lastAlign_ = 0;
    bool preOnly_ = false;
    int32_t indent_ = 0;

    int32_t prevW(int32_t k) const { return k > 0 ? w_[k - 1] : 0; }
    const LVTextSource& srcAt(int32_t k) const { return b_.sources_[src_[k]]; }
    LVFont* fontAt(int32_t k) const { return srcAt(k).font.get(); }

    // What a blank may give up under condensing.
    int32_t shrinkAt(int32_t k) const {
        if (text_[k] != u' ' || b_.spaceCondensing_ >= 100) return 0;
        int32_t sw = w_[k] - prevW(k);
        if (sw <= 0) return 0;
        int32_t a =
            static_cast<int32_t>(static_cast<int64_t>(sw) * (100 - b_.spaceCondensing_) / 100);
        LVFont* f = fontAt(k);
        int32_t cap = f ? f->size() * 3 / 4 : a;
        // Never below half the blank: words run together otherwise.
        return std::min({a, cap, sw / 2});
    }

    void paragraph(int32_t ps, int32_t pe) {
        auto& sources = b_.sources_;
        int64_t first = sources[ps].textStart;
        int64_t last = static_cast<int64_t>(sources[pe - 1].textStart) + sources[pe - 1].length;
        if (last <= first) return;
        n_ = static_cast<int32_t>(last - first);
        paraStart_ = static_cast<int32_t>(first);
        text_ = b_.chars_.data() + first;
        tArrays.resize(static_cast<size_t>(n_));
        w_ = tArrays.widths.data();
        fl_ = tArrays.flags.data();
        src_ = tArrays.source.data();
        lev_ = tArrays.levels.data();
        sh_ = tArrays.shaped.data();
        anyShaped_ = false;
        rtl_ = bidiHasRtl(text_, n_);
        baseRtl_ = false;
        if (rtl_) {
            b_.hasRtl_ = true;
            baseRtl_ = bidiParagraph(text_, n_, lev_, nullptr) == 1;
        }

        // Properties: alignment from the first run that is not run-in,
        // indent from the first run.
        align_ = 0;
        lastAlign_ = 0;
        for (int32_t i = ps; i < pe; ++i) {
            if (!(sources[i].flags & SrcRunIn)) {
                align_ = static_cast<int>(sources[i].flags & SrcAlignMask);
                lastAlign_ =
                    static_cast<int>((sources[i].flags & SrcLastLineMask) >> SrcLastLineShift);
                break;
            }
        }
        indent_ = sources[ps].margin;

        // Character flags (with the widths of text measured per character,
        // relative to its run), then the line break rules over the whole
        // paragraph, then the widths run by run (shaping what needs it
        // between the break places).
        bool allPre = true;
        std::fill(sh_, sh_ + n_, 0);
        runShaped_.assign(static_cast<size_t>(pe - ps), 0);
        for (int32_t i = ps; i < pe; ++i) {
            const LVTextSource& s = sources[i];
            if (!(s.flags & SrcPreformatted)) allPre = false;
            int32_t off = s.textStart - paraStart_;
            int32_t len = s.length;
            std::fill(src_ + off, src_ + off + len, i);
            if (s.flags & SrcObject) {
                std::fill(fl_ + off, fl_ + off + len, kObjectFlags);
            } else if (needsShaping(s, off, len)) {
                runShaped_[static_cast<size_t>(i - ps)] = 1;
                for (int32_t k = off; k < off + len; ++k) fl_[k] = measureCharFlags(text_[k]);
            } else {
                measureRun(s.font.get(), text_ + off, len, s.letterSpacing, w_ + off, fl_ + off);
            }
        }
        interBreaks_ = applyLineBreakRules(text_, n_, fl_);
        keepRubiesTogether(ps, pe);
        int64_t base = 0;
        int32_t maxHang = 0;
        bool inlineObjects = n_ > 1;
        for (int32_t i = ps; i < pe; ++i) {
            const LVTextSource& s = sources[i];
            int32_t off = s.textStart - paraStart_;
            int32_t len = s.length;
            if (len <= 0) continue;
            if (s.flags & SrcObject) {
                int32_t ow = std::max(1, s.objectWidth), oh = std::max(1, s.objectHeight);
                scaleImage(b_.scaling_, inlineObjects, b_.width_,
                           b_.pageHeight_ > 0 ? b_.pageHeight_ : INT32_MAX / 4, ow, oh);
                objWidth_[i] = ow;
                objHeight_[i] = oh;
                base += ow;
                for (int32_t k = 0; k < len; ++k) w_[off + k] = clamp32(base);
            } else {
                LVFont* font = s.font.get();
                if (runShaped_[static_cast<size_t>(i - ps)])
                    measureShaped(s, off, len, base);
                else
                    for (int32_t k = off; k < off + len; ++k) w_[k] = clamp32(base + w_[k]);
                int32_t over = italicOverhang(font, text_[off + len - 1]);
                if (over)
                    w_[off + len - 1] = clamp32(static_cast<int64_t>(w_[off + len - 1]) + over);
                base = w_[off + len - 1];
                // Punctuation hangs only in left-to-right paragraphs.
                if (font && b_.floatingPunctuation_ && !rtl_)
                    maxHang = std::max(maxHang, font->hangingPunctuationWidth());
            }
            if (i == ps || (s.flags & SrcAlignMask)) fl_[off] |= CharFlagParagraphStart;
        }
        padRubies(ps, pe);
        bool hasLineFeed = false;
        if (allPre) {
            for (int32_t k = 0; k < n_ && !hasLineFeed; ++k) hasLineFeed = text_[k] == u'\n';
        }
        preOnly_ = allPre && hasLineFeed;

        // A tab under a hanging indent aligns the text after it to the
        // hanging amount.
        if (indent_ < 0) {
            int32_t hang = -indent_;
            for (int32_t k = 0; k < n_; ++k) {
                if (text_[k] != u'\t') continue;
                if (w_[k] < hang) {
                    int32_t shift = hang - w_[k];
                    for (int32_t j = k; j < n_; ++j)
                        w_[j] = clamp32(static_cast<int64_t>(w_[j]) + shift);
                }
                break;
            }
        }

        int32_t availW = std::max<int32_t>(1, b_.width_ - maxHang);
        int32_t s = 0;
        while (s < n_) {
            int32_t lineX = 0;
            if (indent_ >= 0)
                lineX = s == 0 ? indent_ : 0;
            else
                lineX = s == 0 ? 0 : -indent_;
            int32_t avail = availW - lineX;
            // An italic first glyph reaching left of its pen position.
            if (LVFont* f = fontAt(s);
                !baseRtl_ && f && f->italic() && !(fl_[s] & CharFlagObject)) {
                LVGlyphMetrics m;
                if (f->glyphMetrics(text_[s], &m, kDefChar) && m.left < 0) {
                    lineX -= m.left;
                    avail += m.left;
                }
            }
            s = breakLine(s, lineX, avail);
        }
    }

    // The characters of a ruby's base (and of its annotation in
    // parentheses) take no break place but the last.
    void keepRubiesTogether(int32_t ps, int32_t pe) {
        for (const LVRubyAnnotation& r : b_.rubies_) {
            if (r.firstSource < ps || r.firstSource >= pe) continue;
            int32_t last = r.inlineSource >= 0 ? r.inlineSource : r.lastSource;
            if (last >= pe) continue;
            const LVTextSource& a = b_.sources_[static_cast<size_t>(r.firstSource)];
            const LVTextSource& z = b_.sources_[static_cast<size_t>(last)];
            int32_t from = a.textStart - paraStart_, to = z.textStart - paraStart_ + z.length - 1;
            constexpr uint8_t kBreaks = CharFlagBreakAfter | CharFlagWeakBreakAfter;
            for (int32_t k = from; k < to; ++k)
                if (!(fl_[k] & CharFlagEndOfLine)) fl_[k] &= static_cast<uint8_t>(~kBreaks);
        }
    }

    // A base narrower than the annotation drawn above it is widened to the
    // annotation's width (the room follows the base).
    void padRubies(int32_t ps, int32_t pe) {
        for (const LVRubyAnnotation& r : b_.rubies_) {
            if (r.inlineSource >= 0 || r.firstSource < ps || r.lastSource >= pe) continue;
            const LVTextSource& a = b_.sources_[static_cast<size_t>(r.firstSource)];
            const LVTextSource& z = b_.sources_[static_cast<size_t>(r.lastSource)];
            int32_t from = a.textStart - paraStart_, to = z.textStart - paraStart_ + z.length - 1;
            if (to < from) continue;
            int64_t pad = static_cast<int64_t>(r.width) - (w_[to] - prevW(from));
            if (pad <= 0) continue;
            for (int32_t k = to; k < n_; ++k) w_[k] = clamp32(w_[k] + pad);
        }
    }

    // Text that needs shaping: scripts with joining, reordering or
    // positioned marks, right-to-left text, and any text while the font
    // kerns. The rest is measured per character.
    bool needsShaping(const LVTextSource& s, int32_t off, int32_t len) const {
        LVFont* font = s.font.get();
        return font && (rtl_ || font->kerning() || textNeedsShaping(text_ + off, len));
    }

    // Widths of the characters of a text source that needs shaping, from
    // base on: shaped piece by piece between the break places.
    void measureShaped(const LVTextSource& s, int32_t off, int32_t len, int64_t base) {
        LVFont* font = s.font.get();
        bool kern = font->kerning();
        int32_t end = off + len;
        for (int32_t k = off; k < end;) {
            // One piece: up to a break place, a level change, a tab or a line
            // feed (those stand alone).
            int32_t j = k;
            while (j < end) {
                lvchar16 c = text_[j];
                if (c == u'\t' || c == u'\n' || c == u'\r') {
                    if (j == k) ++j;
                    break;
                }
                if (rtl_ && j > k && lev_[j] != lev_[k]) break;
                ++j;
                if (fl_[j - 1] & (CharFlagBreakAfter | CharFlagWeakBreakAfter)) break;
            }
            int32_t n = j - k;
            bool rtlPiece = rtl_ && (lev_[k] & 1);
            bool shape = text_[k] != u'\t' && text_[k] != u'\n' && text_[k] != u'\r' &&
                         (kern || rtlPiece || textNeedsShaping(text_ + k, n));
            if (shape) {
                shapeText(font, text_ + k, n, rtlPiece, s.letterSpacing, run_);
                for (int32_t i = 0; i < n; ++i) {
                    w_[k + i] = clamp32(base + run_.widths[static_cast<size_t>(i)]);
                    sh_[k + i] = 1;
                    if (!run_.clusterEnd[static_cast<size_t>(i)]) fl_[k + i] |= CharFlagInCluster;
                }
                anyShaped_ = true;
            } else {
                measureRun(font, text_ + k, n, s.letterSpacing, w_ + k, tArrays.scratch.data() + k);
                for (int32_t i = 0; i < n; ++i) w_[k + i] = clamp32(base + w_[k + i]);
            }
            base = w_[j - 1];
            k = j;
        }
    }

    // Breaks one line starting at s; returns where the next one starts.
    int32_t breakLine(int32_t s, int32_t lineX, int32_t avail) {
        int32_t base = prevW(s);
        int64_t allowance = 0;
        int32_t lastFit = s, lastNormal = -1, lastWeak = -1, lastHyph = -1, mandatory = -1;
        bool condense = b_.spaceCondensing_ < 100;
        int32_t k = s;
        for (; k < n_; ++k) {
            uint8_t f = fl_[k];
            int64_t wk = static_cast<int64_t>(w_[k]) - base;
            // Blanks never overflow: they are dropped at the line's end.
            if (k > s && !isBlankFlag(f) && wk > avail + allowance) break;
            lastFit = k;
            if (f & CharFlagEndOfLine) {
                mandatory = k;
                if (text_[k] == u'\r' && k + 1 < n_ && text_[k + 1] == u'\n') mandatory = k + 1;
                break;
            }
            if (condense && text_[k] == u' ' && !(k + 1 < n_ && text_[k + 1] == u' '))
                allowance += shrinkAt(k);
            if ((f & CharFlagBreakAfter) || k == n_ - 1) {
                if (text_[k] == kSoftHyphen && k < n_ - 1) {
                    LVFont* font = fontAt(k);
                    int64_t hw = font ? font->hyphenWidth() : 0;
                    if (wk + hw <= avail + allowance) lastNormal = k;
                } else {
                    lastNormal = k;
                }
            }
            if (f & CharFlagWeakBreakAfter) lastWeak = k;
        }
        bool allFit = k >= n_;
        int32_t brk;
        bool hyphenated = false;
        if (mandatory >= 0) {
            brk = mandatory;
        } else {
            int64_t used = lastNormal >= 0 ? static_cast<int64_t>(w_[lastNormal]) - base : 0;
            if (lastWeak > lastNormal &&
                avail - used > static_cast<int64_t>(avail + lineX) * 3 / 100) {
                lastNormal = lastWeak;
                used = static_cast<int64_t>(w_[lastNormal]) - base;
            }
            if (!allFit && lastNormal != n_ - 1 &&
                avail - used > static_cast<int64_t>(avail + lineX) * 5 / 100)
                lastHyph =
                    hyphenate(currentHyphMethod(), s, lastFit, lastNormal, base, avail + allowance);
            // A justified line whose blanks would grow past twice their
            // width is hyphenated with the dictionary of the book's language
            // even when hyphenation is off.
            if (!allFit && lastHyph < 0 && lastNormal >= 0 && lastNormal != n_ - 1 &&
                align_ == SrcAlignJustify && tooLoose(s, lastNormal, avail))
                if (HyphMethod* dict = languageHyphMethod())
                    lastHyph = hyphenate(dict, s, lastFit, lastNormal, base, avail + allowance);
            if (lastHyph > lastNormal) {
                brk = lastHyph;
                hyphenated = true;
            } else if (lastNormal >= 0) {
                brk = lastNormal;
                hyphenated = text_[brk] == kSoftHyphen && brk < n_ - 1;
            } else {
                // Inside a glyph cluster no line ends, and no line starts
                // with closing punctuation: back to the end of the cluster
                // before, or on to the end of the first one.
                // (Unless that leaves the line nothing but its first
                // character: then only the cluster counts.)
                brk = lastFit;
                while (brk > s && ((fl_[brk] & CharFlagInCluster) ||
                                   (brk + 1 < n_ && !mayStartLine(text_[brk + 1]))))
                    --brk;
                if (brk == s && lastFit > s) {
                    brk = lastFit;
                    while (brk > s && (fl_[brk] & CharFlagInCluster)) --brk;
                }
                if (fl_[brk] & CharFlagInCluster)
                    while (brk + 1 < n_ && (fl_[brk] & CharFlagInCluster)) ++brk;
            }
        }
        // The line's content: no line feed, no trailing blanks.
        int32_t e = brk;
        if (mandatory >= 0) {
            e = brk - 1;
            if (text_[brk] == u'\n' && brk - 1 >= s && text_[brk - 1] == u'\r') e = brk - 2;
        }
        while (e >= s && isBlankFlag(fl_[e]) && !(fl_[e] & CharFlagObject)) --e;
        addLine(s, e, s == 0, brk >= n_ - 1, hyphenated, lineX);
        return brk + 1;
    }

    // True when the line s..brk (a break place) would need its blanks to
    // grow past twice their width to fill avail.
    bool tooLoose(int32_t s, int32_t brk, int32_t avail) const {
        int32_t e = brk;
        while (e >= s && isBlankFlag(fl_[e])) --e;
        if (e < s) return false;
        int64_t blanks = 0, count = 0;
        for (int32_t k = s; k < e; ++k) {
            if (text_[k] == u' ' && text_[k + 1] != u' ') {
                blanks += w_[k] - prevW(k);
                ++count;
            }
        }
        if (!count || blanks <= 0) return false;
        int64_t gap = static_cast<int64_t>(avail) - (static_cast<int64_t>(w_[e]) - prevW(s));
        return gap > blanks;
    }

    // The hyphenation candidate of a line by method, or -1.
    int32_t hyphenate(HyphMethod* method, int32_t s, int32_t lastFit, int32_t lastNormal,
                      int32_t base, int64_t room) {
        const LVTextSource& src = srcAt(lastFit);
        if (!(src.flags & SrcHyphenate) || (src.flags & SrcObject) || !src.font) return -1;
        if (!method || method == noHyphMethod()) return -1;
        int32_t ws = 0, we = 0;
        wordBoundsAt(text_, n_, lastFit + 1, ws, we);
        if (we - ws < 4) wordBoundsAt(text_, n_, lastFit, ws, we);
        if (!(ws < lastFit && we >= lastNormal && we - ws > 3)) return -1;
        int32_t len = std::min<int32_t>(we - ws, AlgoHyph::kMaxLength);
        uint16_t rel[AlgoHyph::kMaxLength];
        int32_t wbase = prevW(ws);
        for (int32_t i = 0; i < len; ++i)
            rel[i] = static_cast<uint16_t>(
                std::clamp<int64_t>(static_cast<int64_t>(w_[ws + i]) - wbase, 0, 0xFFFF));
        int32_t hw = src.font->hyphenWidth();
        int64_t maxW = room - (static_cast<int64_t>(wbase) - base);
        if (maxW <= 0) return -1;
        uint16_t max16 = static_cast<uint16_t>(std::min<int64_t>(maxW, 0xFFFF));
        // Only the places this call reports are taken.
        uint8_t saved[AlgoHyph::kMaxLength];
        memcpy(saved, fl_ + ws, static_cast<size_t>(len));
        bool look = method->hyphenate(text_ + ws, len, rel, fl_ + ws,
                                      static_cast<uint16_t>(std::clamp(hw, 0, 0xFFFF)), max16);
        int32_t found = -1;
        if (look) {
            for (int32_t i = len - 1; i >= 0; --i) {
                if ((fl_[ws + i] & CharFlagHyphenAfter) && rel[i] + hw <= maxW && ws + i > s + 1 &&
                    ws + i < we - 1) {
                    found = ws + i;
                    break;
                }
            }
        }
        memcpy(fl_ + ws, saved, static_cast<size_t>(len));
        return found;
    }

    void addLine(int32_t s, int32_t e, bool firstLine, bool lastLine, bool hyphenated,
                 int32_t lineX) {
        auto& words = b_.words_;
        LVTextLine line;
        line.firstWord = static_cast<int32_t>(words.size());
        line.x = lineX;
        line.y = b_.height_;

        int align = align_;
        if (firstLine && lastLine) {
            if (align == SrcAlignJustify) align = SrcAlignLeft;
        } else if (lastLine) {
            if (lastAlign_)
                align = lastAlign_;
            else if (align == SrcAlignJustify)
                align = SrcAlignLeft;
        }
        if (preOnly_ || align == 0) align = SrcAlignLeft;
        // A right-to-left paragraph is laid out as a left-to-right one with
        // the line mirrored at the end: its start (left or right) is the
        // right side.
        if (baseRtl_ && align == SrcAlignRight) align = SrcAlignLeft;
        bool visual = !rtl_ && b_.floatingPunctuation_ &&
                      (align == SrcAlignJustify || align == SrcAlignRight);

        if (e < s) {
            // A line without words (an empty line of preformatted text).
            int32_t k = std::min(s, n_ - 1);
            const LVTextSource& src = srcAt(k);
            int32_t h = src.font ? src.font->height() : 0;
            int32_t box = lineBox(src, h);
            line.height = box;
            line.baseline = src.font ? src.font->baseline() + (box - h) / 2 : 0;
            b_.lines_.push_back(line);
            b_.height_ = clamp32(static_cast<int64_t>(b_.height_) + line.height);
            return;
        }

        int32_t base = prevW(s);
        int32_t a = s;
        lineLevels_.clear();
        for (int32_t k = s + 1; k <= e + 1; ++k) {
            bool cut = k == e + 1 || src_[k] != src_[k - 1] || (fl_[k - 1] & CharFlagObject) ||
                       (isBlankFlag(fl_[k - 1]) && !isBlankFlag(fl_[k])) || text_[k - 1] == u'\t' ||
                       (rtl_ && lev_[k] != lev_[k - 1]) || (anyShaped_ && sh_[k] != sh_[k - 1]) ||
                       (interBreaks_ && interCharacterBreak(k - 1));
            if (!cut) continue;
            addWord(a, k - 1, s, e, base, hyphenated);
            if (rtl_) lineLevels_.push_back(lev_[a]);
            a = k;
        }
        int32_t wordCount = static_cast<int32_t>(words.size()) - line.firstWord;
        LVTextWord& lw = words.back();
        const LVTextSource& lsrc = b_.sources_[lw.source];
        if (!(lw.flags & WordObject) && lsrc.font) {
            LVFont* font = lsrc.font.get();
            if (visual) {
                lw.width += font->hangingPunctuationWidth();
                if (lw.flags & WordHyphen)
                    lw.width -= font->hyphenWidth();
                else if (isHangingPunct(text_[e]))
                    lw.width -= w_[e] - prevW(e);
            } else if (e != lsrc.textStart - paraStart_ + lsrc.length - 1 &&
                       !(lw.flags & WordHyphen)) {
                // The overhang of an italic last glyph (the end of a run has
                // it already).
                lw.width += italicOverhang(font, text_[e]);
            }
        }

        // Vertical metrics.
        int32_t baseline = 0, height = 0;
        for (int32_t i = 0; i < wordCount; ++i) {
            const LVTextWord& wd = words[line.firstWord + i];
            int32_t ascent, descent;
            metrics(wd, ascent, descent);
            baseline = std::max(baseline, ascent - wd.y);
        }
        for (int32_t i = 0; i < wordCount; ++i) {
            const LVTextWord& wd = words[line.firstWord + i];
            int32_t ascent, descent;
            metrics(wd, ascent, descent);
            height = std::max(height, baseline + descent + wd.y);
        }
        line.baseline = baseline;
        line.height = height;
        line.wordCount = wordCount;
        line.width = lw.x + lw.width;
        alignLine(line, align);
        if (rtl_)
            reorderLine(line);
        else
            floatRight(line);
        b_.lines_.push_back(line);
        b_.height_ = clamp32(static_cast<int64_t>(b_.height_) + line.height);
    }

    // A break place between two characters that are not blanks (text
    // written without blanks): words are cut there and the place may
    // stretch in a justified line.
    bool interCharacterBreak(int32_t k) const {
        uint8_t f = fl_[k];
        return (f & CharFlagBreakAfter) && !isBlankFlag(f) && !(f & CharFlagObject) &&
               text_[k] != kSoftHyphen;
    }

    void metrics(const LVTextWord& wd, int32_t& ascent, int32_t& descent) const {
        const LVTextSource& src = b_.sources_[wd.source];
        if (wd.flags & WordObject) {
            ascent = wd.length;
            descent = 0;
            return;
        }
        LVFont* f = src.font.get();
        int32_t h = f ? f->height() : 0;
        int32_t box = lineBox(src, h);
        ascent = (f ? f->baseline() : 0) + (box - h) / 2;
        descent = box - ascent;
    }

    void addWord(int32_t a, int32_t b, int32_t s, int32_t e, int32_t base, bool hyphenated) {
        auto& words = b_.words_;
        int32_t si = src_[a];
        const LVTextSource& src = b_.sources_[si];
        int32_t runStart = src.textStart - paraStart_;
        LVTextWord wd;
        wd.source = si;
        wd.x = prevW(a) - base;
        if (fl_[a] & CharFlagObject) {
            wd.flags = WordObject | WordBreakAfter;
            wd.width = objWidth_[si];
            wd.minWidth = wd.width;
            wd.start = 0;
            wd.length = objHeight_[si];
            words.push_back(wd);
            return;
        }
        wd.start = a - runStart;
        wd.length = b - a + 1;
        wd.width = w_[b] - prevW(a);
        if (b == e && hyphenated) {
            if (text_[b] == kSoftHyphen) --wd.length;
            if (src.font) wd.width += src.font->hyphenWidth();
            wd.flags |= WordHyphen;
        }
        int32_t shrink = 0;
        if (isBlankFlag(fl_[b])) {
            bool dashLead = a == 0 && b == 1 && isDashChar(text_[0]);
            bool doubleNbsp = (b >= 1 && text_[b] == kNbsp && text_[b - 1] == kNbsp) ||
                              (b + 2 < n_ && text_[b + 1] == kNbsp && text_[b + 2] == kNbsp);
            if (!dashLead && !doubleNbsp) {
                wd.flags |= WordSpaceAfter;
                shrink = shrinkAt(b);
            }
        }
        if (interBreaks_ && !(wd.flags & WordSpaceAfter) && b < e && interCharacterBreak(b))
            wd.flags |= WordSpaceAfter;
        wd.minWidth = wd.width - shrink;
        // A word starting with a blank (a run that begins with one) lets the
        // space before it stretch.
        if (isBlankFlag(fl_[a]) && a > s && !words.empty() && !(rtl_ && lev_[a] != lev_[a - 1]))
            words.back().flags |= WordSpaceAfter;
        if (rtl_ && (lev_[a] & 1)) wd.flags |= WordRtl;
        if (sh_[a]) wd.flags |= WordShaped;
        if (fl_[b] & CharFlagBreakAfter) wd.flags |= WordBreakAfter;
        if (a == runStart && (src.flags & SrcLink)) wd.flags |= WordLinkStart;
        if (LVFont* f = src.font.get()) {
            if (src.flags & SrcSub)
                wd.y = static_cast<int16_t>(std::min(f->height() / 3, 0x7FFF));
            else if (src.flags & SrcSuper)
                wd.y = static_cast<int16_t>(-std::min(f->height() / 2, 0x7FFF));
        }
        words.push_back(wd);
    }

    // Puts the words of a line of a paragraph with right-to-left text in
    // visual order: runs of words at odd levels read right to left, the
    // highest levels first; the words keep their logical order in the array
    // and get their visual x. A right-to-left paragraph's line is mirrored.
    void reorderLine(LVTextLine& line) {
        int32_t count = line.wordCount;
        if (count <= 0 || static_cast<int32_t>(lineLevels_.size()) != count) return;
        LVTextWord* wd = b_.words_.data() + line.firstWord;
        std::vector<int32_t> order(static_cast<size_t>(count));
        uint8_t maxLevel = 0, minOdd = 0xFF;
        for (int32_t i = 0; i < count; ++i) {
            order[static_cast<size_t>(i)] = i;
            uint8_t l = lineLevels_[static_cast<size_t>(i)];
            maxLevel = std::max(maxLevel, l);
            if (l & 1) minOdd = std::min(minOdd, l);
        }
        for (int l = maxLevel; l >= minOdd && l > 0; --l) {
            for (int32_t i = 0; i < count;) {
                if (lineLevels_[static_cast<size_t>(order[static_cast<size_t>(i)])] < l) {
                    ++i;
                    continue;
                }
                int32_t j = i;
                while (j < count &&
                       lineLevels_[static_cast<size_t>(order[static_cast<size_t>(j)])] >= l)
                    ++j;
                std::reverse(order.begin() + i, order.begin() + j);
                i = j;
            }
        }
        int64_t x = wd[0].x;
        for (int32_t i = 0; i < count; ++i) {
            LVTextWord& w = wd[order[static_cast<size_t>(i)]];
            w.x = clamp32(x);
            x += w.width;
        }
        if (baseRtl_) line.x = clamp32(static_cast<int64_t>(b_.width_) - line.x - line.width);
    }

    // Words of a run floated right (a line number beside verse) leave their
    // place for the right edge of the line, in their order; the other words
    // close up.
    void floatRight(LVTextLine& line) {
        auto& words = b_.words_;
        int32_t end = line.firstWord + line.wordCount;
        int64_t floated = 0;
        for (int32_t i = line.firstWord; i < end; ++i)
            if (b_.sources_[words[i].source].flags & SrcFloatRight) floated += words[i].width;
        if (floated == 0 || floated >= b_.width_ - line.x) return;
        int32_t shift = 0;
        int32_t x = clamp32(int64_t(b_.width_) - line.x - floated);
        for (int32_t i = line.firstWord; i < end; ++i) {
            LVTextWord& w = words[i];
            if (b_.sources_[w.source].flags & SrcFloatRight) {
                shift += w.width;
                w.x = x;
                x += w.width;
            } else {
                w.x -= shift;
            }
        }
        line.width = std::max(line.width, b_.width_ - line.x);
    }

    void alignLine(LVTextLine& line, int align) {
        auto& words = b_.words_;
        LVTextWord* wd = words.data() + line.firstWord;
        int32_t count = line.wordCount;
        if (count <= 0) return;
        int32_t W = b_.width_;
        int64_t right = static_cast<int64_t>(line.x) + line.width;
        if (right > W) {
            // Take the excess from the stretchable spaces.
            int64_t total = 0;
            for (int32_t i = 0; i < count - 1; ++i)
                if (wd[i].flags & WordSpaceAfter) total += wd[i].width - wd[i].minWidth;
            if (total <= 0) return;
            int64_t excess = right - W;
            int64_t taken = 0;
            for (int32_t i = 0; i < count; ++i) {
                wd[i].x = clamp32(wd[i].x - taken);
                if (i < count - 1 && (wd[i].flags & WordSpaceAfter) && total > 0) {
                    int64_t av = wd[i].width - wd[i].minWidth;
                    int64_t share = std::min(av, av * excess / total);
                    total -= av;
                    excess -= share;
                    taken += share;
                    wd[i].width = clamp32(wd[i].width - share);
                }
            }
            line.width = clamp32(line.width - taken);
            return;
        }
        switch (align) {
            case SrcAlignCenter:
                line.x = (W - line.width) / 2;
                break;
            case SrcAlignRight:
                line.x = W - line.width;
                break;
            case SrcAlignJustify: {
                int32_t spaces = 0;
                for (int32_t i = 0; i < count - 1; ++i)
                    if (wd[i].flags & WordSpaceAfter) ++spaces;
                int64_t d = static_cast<int64_t>(W) - line.x - line.width;
                // Nothing to stretch: the line stays as it is.
                if (spaces == 0 || d <= 0) break;
                int64_t each = d / spaces, extra = d % spaces;
                int64_t given = 0;
                int32_t seen = 0;
                for (int32_t i = 0; i < count; ++i) {
                    wd[i].x = clamp32(wd[i].x + given);
                    if (i < count - 1 && (wd[i].flags & WordSpaceAfter)) {
                        int64_t g = each + (seen < extra ? 1 : 0);
                        ++seen;
                        given += g;
                        wd[i].width = clamp32(wd[i].width + g);
                    }
                }
                line.width = clamp32(line.width + d);
                break;
            }
            default:
                break;
        }
    }
};

// ---- LVTextBlock ------------------------------------------------------------

void LVTextBlock::addTextSource(const LVFontRef& font, const lvchar16* text, int32_t length,
                                uint32_t color, uint32_t background, uint32_t flags,
                                int32_t interval, int32_t margin, ldomNode* node, int32_t offset,
                                int32_t letterSpacing) {
    if (length < 0) {
        length = 0;
        if (text)
            while (length < kMaxChars && text[length]) ++length;
    }
    if (!text) length = 0;
    if (static_cast<int64_t>(chars_.size()) + length > kMaxChars) return;
    LVTextSource s;
    s.node = node;
    s.margin = std::clamp(margin, -32767, 32767);
    s.interval = std::clamp(interval, 1, 256);
    s.lineHeight = lineHeight_;
    s.letterSpacing = letterSpacing >= 0 && letterSpacing <= 50 ? letterSpacing : 0;
    s.color = color;
    s.background = background;
    s.flags = flags & ~static_cast<uint32_t>(SrcObject);
    s.index = static_cast<int32_t>(sources_.size());
    s.font = font;
    s.textStart = static_cast<int32_t>(chars_.size());
    s.length = length;
    s.offset = offset < 0 ? 0 : offset;
    if (length > 0) chars_.insert(chars_.end(), text, text + length);
    sources_.push_back(s);
}

void LVTextBlock::addObjectSource(int32_t width, int32_t height, uint32_t flags, int32_t interval,
                                  int32_t margin, ldomNode* node, int32_t letterSpacing) {
    if (static_cast<int64_t>(chars_.size()) + 1 > kMaxChars) return;
    LVTextSource s;
    s.node = node;
    s.margin = std::clamp(margin, -32767, 32767);
    s.interval = std::clamp(interval, 1, 256);
    s.letterSpacing = letterSpacing >= 0 && letterSpacing <= 50 ? letterSpacing : 0;
    s.flags = flags | SrcObject;
    s.index = static_cast<int32_t>(sources_.size());
    s.objectWidth = std::clamp(width, 1, 1 << 20);
    s.objectHeight = std::clamp(height, 1, 1 << 20);
    s.textStart = static_cast<int32_t>(chars_.size());
    s.length = 1;
    chars_.push_back(0);
    sources_.push_back(s);
}

void LVTextBlock::addRuby(int32_t firstSource, const LVString16& text, const LVFontRef& font) {
    int32_t last = static_cast<int32_t>(sources_.size()) - 1;
    if (firstSource < 0 || firstSource > last || text.empty()) return;
    const LVTextSource& base = sources_[static_cast<size_t>(firstSource)];
    LVRubyAnnotation r;
    r.firstSource = firstSource;
    r.lastSource = last;
    r.text = text;
    // Room above the text inside the base's line box: half its extra
    // leading.
    LVFont* bf = base.font.get();
    int32_t room = 0;
    if (bf && !(base.flags & SrcObject)) {
        int64_t h = bf->height();
        room = static_cast<int32_t>((h * base.interval / 16 - h) / 2);
    }
    if (font && room >= font->height()) {
        r.font = font;
        r.width = font->textWidth(text.c_str(), text.length());
        if (textNeedsShaping(text.c_str(), text.length())) {
            LVShapedRun run;
            shapeText(font.get(), text.c_str(), text.length(), false, 0, run);
            r.width = run.width;
        }
    } else {
        // In parentheses after the base, in the base's font and colours.
        const LVTextSource& tail = sources_[static_cast<size_t>(last)];
        LVFontRef f = bf ? base.font : tail.font;
        if (!f) return;
        LVString16 inl("(");
        inl += text;
        inl += lvchar16(u')');
        addTextSource(
            f, inl.c_str(), inl.length(), tail.color, tail.background,
            (tail.flags & ~(SrcAlignMask | SrcLastLineMask | SrcObject | SrcHyphenate | SrcLink)) |
                SrcOwnText,
            tail.interval, tail.margin, nullptr, 0, tail.letterSpacing);
        r.inlineSource = static_cast<int32_t>(sources_.size()) - 1;
    }
    rubies_.push_back(std::move(r));
}

void LVTextBlock::clear() {
    rubies_.clear();
    sources_.clear();
    chars_.clear();
    hasRtl_ = false;
    lines_.clear();
    words_.clear();
    height_ = 0;
    lineHeight_ = 0;
}

void LVTextBlock::setSpaceCondensing(int percent) {
    if (percent >= 25 && percent <= 100) spaceCondensing_ = percent;
}

int32_t LVTextBlock::format(int32_t width, int32_t pageHeight) {
    width_ = width < 1 ? 1 : width;
    pageHeight_ = pageHeight;
    lines_.clear();
    words_.clear();
    hasRtl_ = false;
    height_ = 0;
    LVTextFormatter(*this).run();
    // Blocks are kept for the whole book: no spare capacity.
    if (words_.capacity() > words_.size() + words_.size() / 8) words_.shrink_to_fit();
    if (lines_.capacity() > lines_.size() + lines_.size() / 8) lines_.shrink_to_fit();
    if (chars_.capacity() > chars_.size() + chars_.size() / 8) chars_.shrink_to_fit();
    if (sources_.capacity() > sources_.size() + sources_.size() / 8) sources_.shrink_to_fit();
    return height_;
}

void scaleImage(const LVImageScalingSet& scaling, bool inlineImage, int32_t maxWidth,
                int32_t maxHeight, int32_t& width, int32_t& height) {
    if (width <= 0 || height <= 0) return;
    if (maxWidth < 1) maxWidth = 1;
    if (maxHeight < 1) maxHeight = 1;
    bool zoomIn = width < maxWidth && height < maxHeight;
    const LVImageScaling& p = scaling.pair[(zoomIn ? 0 : 2) + (inlineImage ? 0 : 1)];
    int scale = p.scale <= 0 ? 1 : p.scale;
    if (zoomIn && p.mode == 0) return;
    int64_t w = width, h = height;
    if (p.mode == 2) {
        int64_t f = std::min({static_cast<int64_t>(maxWidth) * 1000 / w,
                              static_cast<int64_t>(maxHeight) * 1000 / h,
                              static_cast<int64_t>(scale) * 1000});
        w = w * f / 1000;
        h = h * f / 1000;
    } else if (scale >= 3 && w * 3 < maxWidth - 20 && h * 3 < maxHeight - 20) {
        w *= 3;
        h *= 3;
    } else if (scale >= 2 && w * 2 < maxWidth - 20 && h * 2 < maxHeight - 20) {
        w *= 2;
        h *= 2;
    } else if (w > maxWidth || h > maxHeight) {
        // Larger than the room: scaled down to fit it, keeping its shape (a
        // whole divisor would leave a picture barely larger than the page at
        // half its size).
        if (static_cast<int64_t>(maxWidth) * h <= static_cast<int64_t>(maxHeight) * w) {
            h = h * maxWidth / w;
            w = maxWidth;
        } else {
            w = w * maxHeight / h;
            h = maxHeight;
        }
    }
    width = static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(w, INT32_MAX)));
    height = static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(h, INT32_MAX)));
}

// ---- drawing ----------------------------------------------------------------

void LVTextBlock::draw(LVDrawBuf& buf, int32_t x, int32_t y, const LVTextMarkList* selections,
                       const LVTextMarkList* bookmarks, const DocHighlightSettings* colours) const {
    const DocHighlightSettings& highlight = colours ? *colours : highlight_;
    lvRect clip = buf.clipRect();
    std::vector<lvRect> selRects;
    if (selections)
        for (const LVTextMark& m : *selections) markRects(m, selRects);
    struct BookmarkRect {
        lvRect r;
        bool correction;
    };
    std::vector<BookmarkRect> bmRects;
    if (bookmarks && highlight.highlightBookmarks > 0) {
        std::vector<lvRect> tmp;
        for (const LVTextMark& m : *bookmarks) {
            tmp.clear();
            markRects(m, tmp);
            for (const lvRect& r : tmp) bmRects.push_back({r, (m.flags & 8) != 0});
        }
    }
    bool gray = buf.bitsPerPixel() <= 8;
    uint32_t oldText = buf.textColor(), oldBack = buf.backgroundColor();
    LVShapedRun run;
    for (const LVTextLine& line : lines_) {
        int64_t top = static_cast<int64_t>(y) + line.y;
        if (top >= clip.bottom) break;
        if (top + line.height <= clip.top) continue;
        int32_t lx = x + line.x, ly = static_cast<int32_t>(top);
        const LVTextWord* wd = words_.data() + line.firstWord;
        // Backgrounds, merged over consecutive words of one colour.
        for (int32_t i = 0; i < line.wordCount;) {
            const LVTextSource& src = sources_[wd[i].source];
            uint32_t bg =
                (wd[i].flags & WordObject) || !highlight.bookColors ? kNoColor : src.background;
            int32_t j = i + 1;
            if (bg != kNoColor) {
                while (j < line.wordCount && !(wd[j].flags & WordObject) &&
                       sources_[wd[j].source].background == bg)
                    ++j;
                // Right-to-left words run the other way: the span of the group.
                int32_t left = wd[i].x, right = wd[j - 1].x + wd[j - 1].width;
                for (int32_t k = i; k < j; ++k) {
                    left = std::min(left, wd[k].x);
                    right = std::max(right, wd[k].x + wd[k].width);
                }
                buf.fillRect(lx + left, ly, lx + right, ly + line.height, bg);
            }
            i = j;
        }
        lvRect lineRect(std::min(x, lx), ly, std::max<int32_t>(x + width_, lx + line.width),
                        ly + line.height);
        for (lvRect r : selRects) {
            r.left += x;
            r.right += x;
            r.top += y;
            r.bottom += y;
            if (r.intersect(lineRect)) buf.fillRect(r, highlight.selectionColor);
        }
        for (const BookmarkRect& bm : bmRects) {
            lvRect r = bm.r;
            r.left += x;
            r.right += x;
            r.top += y;
            r.bottom += y;
            if (!r.intersect(lineRect)) continue;
            uint32_t color =
                bm.correction ? highlight.bookmarkCorrectionColor : highlight.bookmarkCommentColor;
            if (gray) color = bm.correction ? 0xAAAAAA : 0xCCCCCC;
            color &= 0xFFFFFF;
            if (highlight.highlightBookmarks == 1) {
                buf.fillRect(r, color | 0x60000000u);
            } else {
                // A dotted line under the text.
                int32_t yb = r.bottom - 1;
                for (int32_t xx = r.left; xx < r.right; xx += bm.correction ? 4 : 8) {
                    int32_t xe = std::min(xx + 4, r.right);
                    if (bm.correction) {
                        buf.fillRect(xx, yb, xx + 1, yb + 1, color | 0x80000000u);
                        if (xx + 1 < xe - 1) buf.fillRect(xx + 1, yb, xe - 1, yb + 1, color);
                        if (xe - 1 > xx) buf.fillRect(xe - 1, yb, xe, yb + 1, color | 0x80000000u);
                    } else {
                        buf.fillRect(xx, yb, xe, yb + 1, color);
                    }
                }
            }
        }
        // Words.
        for (int32_t i = 0; i < line.wordCount; ++i) {
            const LVTextWord& w = wd[i];
            const LVTextSource& src = sources_[w.source];
            if (w.flags & WordObject) {
                int32_t h = w.length;
                int32_t ix = lx + w.x, iy = ly + line.baseline + w.y - h;
                LVImageSourceRef img =
                    src.node ? getElementImageSource(src.node) : LVImageSourceRef();
                if (!img) img = dummyImageSource(src.node, w.width, h);
                if (img) buf.drawImage(img, ix, iy, w.width, h, true);
                continue;
            }
            LVFont* font = src.font.get();
            if (!font || w.length <= 0) {
                if (font && (w.flags & WordHyphen))
                    font->drawText(&buf, lx + w.x, ly + line.baseline + w.y - font->baseline(),
                                   nullptr, 0, kDefChar, nullptr, true, 0, 0);
                continue;
            }
            if (highlight.bookColors) {
                if (src.color != kNoColor) buf.setTextColor(src.color);
                if (src.background != kNoColor) buf.setBackgroundColor(src.background);
            }
            bool hyphen = (w.flags & WordHyphen) && i == line.wordCount - 1;
            int32_t top = ly + line.baseline + w.y - font->baseline();
            if (w.flags & WordShaped) {
                bool rtl = (w.flags & WordRtl) != 0;
                shapeText(font, drawnText(src) + w.start, w.length, rtl, src.letterSpacing, run);
                // A right-to-left word sits flush with its right edge: what
                // it gained or lost (a stretched or condensed space) lies on
                // its left.
                int32_t wx = lx + w.x;
                if (rtl) wx += w.width - run.width - (hyphen ? font->hyphenWidth() : 0);
                drawShapedRun(buf, *font, run, wx, top, hyphen, rtl, src.flags & SrcDecorationMask);
            } else {
                font->drawText(&buf, lx + w.x, top, drawnText(src) + w.start, w.length, kDefChar,
                               nullptr, hyphen, src.flags & SrcDecorationMask, src.letterSpacing);
            }
            buf.setTextColor(oldText);
            buf.setBackgroundColor(oldBack);
        }
        if (!rubies_.empty()) drawRubies(buf, line, lx, ly, highlight.bookColors);
    }
}

void LVTextBlock::drawRubies(LVDrawBuf& buf, const LVTextLine& line, int32_t lx, int32_t ly,
                             bool bookColors) const {
    const LVTextWord* wd = words_.data() + line.firstWord;
    uint32_t oldText = buf.textColor();
    for (const LVRubyAnnotation& r : rubies_) {
        if (r.inlineSource >= 0 || !r.font) continue;
        int32_t left = INT32_MAX, right = INT32_MIN;
        LVFont* baseFont = nullptr;
        for (int32_t i = 0; i < line.wordCount; ++i) {
            if (wd[i].source < r.firstSource || wd[i].source > r.lastSource) continue;
            left = std::min(left, wd[i].x);
            right = std::max(right, wd[i].x + wd[i].width);
            if (!baseFont) baseFont = sources_[static_cast<size_t>(wd[i].source)].font.get();
        }
        if (!baseFont || right < left) continue;
        const LVTextSource& src = sources_[static_cast<size_t>(r.firstSource)];
        if (bookColors && src.color != kNoColor) buf.setTextColor(src.color);
        // Centred over the base, just above its text.
        int32_t x = lx + left + (right - left - r.width) / 2;
        int32_t y = ly + line.baseline - baseFont->baseline() - r.font->height();
        LVShapedRun run;
        shapeText(r.font.get(), r.text.c_str(), r.text.length(), false, 0, run);
        drawShapedRun(buf, *r.font, run, x, y, false, false, 0);
        buf.setTextColor(oldText);
    }
}

// ---- results and mapping -------------------------------------------------------

LVString16 LVTextBlock::lineText(int32_t line) const {
    LVString16 out;
    if (line < 0 || line >= static_cast<int32_t>(lines_.size())) return out;
    const LVTextLine& l = lines_[line];
    for (int32_t i = 0; i < l.wordCount; ++i) {
        const LVTextWord& w = words_[l.firstWord + i];
        if (w.flags & WordObject) continue;
        const lvchar16* t = sourceText(sources_[w.source]) + w.start;
        for (int32_t k = 0; k < w.length; ++k) {
            if (t[k] == kSoftHyphen) continue;
            out.append(1, t[k]);
        }
        if (w.flags & WordHyphen) out.append(1, u'-');
    }
    return out;
}

namespace {

// Offsets of each character boundary of a text word from the edge it starts
// at (the left one; the right one for a right-to-left word): edges[0] = 0,
// edges[i] the far edge of character i - 1.
void wordEdges(const LVTextBlock& block, const LVTextWord& w, std::vector<int32_t>& edges) {
    const LVTextSource& src = block.sources()[w.source];
    edges.assign(static_cast<size_t>(w.length) + 1, 0);
    if (w.length <= 0 || !src.font) return;
    wordWidths(src.font.get(), block.drawnText(src) + w.start, w.length, src.letterSpacing,
               (w.flags & WordShaped) != 0, (w.flags & WordRtl) != 0, edges.data() + 1);
}

}  // namespace

bool LVTextBlock::hitTest(int32_t x, int32_t y, LVTextHit& hit) const {
    hit = LVTextHit();
    if (words_.empty() || lines_.empty()) return false;
    int32_t count = static_cast<int32_t>(lines_.size());
    // The line holding y: the last line starting at or above it.
    auto it = std::upper_bound(lines_.begin(), lines_.end(), y,
                               [](int32_t v, const LVTextLine& l) { return v < l.y; });
    int32_t li = it == lines_.begin() ? 0 : static_cast<int32_t>(it - lines_.begin()) - 1;
    // A line without words: the nearest one with words.
    if (lines_[li].wordCount == 0) {
        int32_t best = -1;
        for (int32_t d = 1; d < count && best < 0; ++d) {
            if (li + d < count && lines_[li + d].wordCount)
                best = li + d;
            else if (li - d >= 0 && lines_[li - d].wordCount)
                best = li - d;
        }
        if (best < 0) return false;
        li = best;
    }
    const LVTextLine& line = lines_[li];
    int32_t rel = x - line.x;
    // The rightmost word starting at or left of x, else the leftmost word
    // (words of right-to-left text do not run left to right in the array).
    int32_t wi = -1, leftmost = 0;
    for (int32_t i = 0; i < line.wordCount; ++i) {
        const LVTextWord& w = words_[line.firstWord + i];
        if (rel >= w.x && (wi < 0 || w.x >= words_[line.firstWord + wi].x)) wi = i;
        if (w.x < words_[line.firstWord + leftmost].x) leftmost = i;
    }
    if (wi < 0) wi = leftmost;
    const LVTextWord& w = words_[line.firstWord + wi];
    const LVTextSource& src = sources_[w.source];
    hit.line = li;
    hit.word = line.firstWord + wi;
    hit.source = w.source;
    hit.node = src.node;
    hit.inside = rel >= w.x && rel < w.x + w.width && y >= line.y && y < line.y + line.height;
    if (w.flags & WordObject) {
        hit.offset = src.offset;
        return true;
    }
    std::vector<int32_t> edges;
    wordEdges(*this, w, edges);
    int32_t inWord = (w.flags & WordRtl) ? w.x + w.width - rel : rel - w.x;
    int32_t k = 0;
    if (inWord <= 0) {
        k = 0;
    } else if (inWord >= edges.back()) {
        k = w.length;
    } else {
        while (k < w.length && edges[static_cast<size_t>(k) + 1] <= inWord) ++k;
        int32_t l = edges[static_cast<size_t>(k)], r = edges[static_cast<size_t>(k) + 1];
        if (inWord - l >= (r - l + 1) / 2) ++k;
    }
    hit.offset = src.offset + w.start + k;
    return true;
}

bool LVTextBlock::charRect(const ldomNode* node, int32_t offset, lvRect& rect) const {
    // The source showing that offset of node.
    int32_t si = -1;
    for (size_t i = 0; i < sources_.size(); ++i) {
        const LVTextSource& s = sources_[i];
        if (s.node != node) continue;
        if (s.flags & SrcObject) {
            si = static_cast<int32_t>(i);
            break;
        }
        if (offset >= s.offset && offset <= s.offset + s.length) {
            si = static_cast<int32_t>(i);
            if (offset < s.offset + s.length) break;
        }
    }
    if (si < 0) return false;
    const LVTextSource& src = sources_[si];
    int32_t idx = (src.flags & SrcObject) ? 0 : offset - src.offset;
    // Words are in source order; find the source's words.
    auto lo = std::lower_bound(words_.begin(), words_.end(), si,
                               [](const LVTextWord& w, int32_t s) { return w.source < s; });
    int32_t best = -1, after = -1;
    for (auto it = lo; it != words_.end() && it->source == si; ++it) {
        if (src.flags & SrcObject) {
            best = static_cast<int32_t>(it - words_.begin());
            break;
        }
        if (idx >= it->start && idx < it->start + it->length) {
            best = static_cast<int32_t>(it - words_.begin());
            break;
        }
        if (it->start + it->length <= idx) after = static_cast<int32_t>(it - words_.begin());
    }
    bool atEnd = false;
    if (best < 0) {
        if (after < 0) return false;
        best = after;
        atEnd = true;
    }
    // The line of that word.
    auto lit = std::upper_bound(lines_.begin(), lines_.end(), best,
                                [](int32_t v, const LVTextLine& l) { return v < l.firstWord; });
    if (lit == lines_.begin()) return false;
    const LVTextLine& line = *(lit - 1);
    const LVTextWord& w = words_[best];
    int32_t left = line.x + w.x, right = left + w.width;
    if (!(w.flags & WordObject)) {
        std::vector<int32_t> edges;
        wordEdges(*this, w, edges);
        if (w.flags & WordRtl) {
            int32_t r = line.x + w.x + w.width;
            if (atEnd) {
                left = right = r - edges.back();
            } else {
                int32_t k = idx - w.start;
                left = r - edges[static_cast<size_t>(k) + 1];
                right = r - edges[static_cast<size_t>(k)];
            }
        } else if (atEnd) {
            left = right = line.x + w.x + edges.back();
        } else {
            int32_t k = idx - w.start;
            left = line.x + w.x + edges[static_cast<size_t>(k)];
            right = line.x + w.x + edges[static_cast<size_t>(k) + 1];
        }
    }
    rect = lvRect(left, line.y, right, line.y + line.height);
    return true;
}

int32_t LVTextBlock::lineAt(int32_t y) const {
    auto it = std::upper_bound(lines_.begin(), lines_.end(), y,
                               [](int32_t v, const LVTextLine& l) { return v < l.y; });
    return it == lines_.begin() ? 0 : static_cast<int32_t>(it - lines_.begin()) - 1;
}

// Where a character starts on screen: the left edge of its rectangle as
// charRect gives it (k == length: the end of the word).
int32_t LVTextBlock::charLeft(const LVTextLine& line, const LVTextWord& w,
                              const std::vector<int32_t>& edges, int32_t k) const {
    if (w.flags & WordObject) return line.x + w.x + (k > 0 ? w.width : 0);
    if (!(w.flags & WordRtl)) return line.x + w.x + edges[static_cast<size_t>(k)];
    int32_t r = line.x + w.x + w.width;
    return r - edges[static_cast<size_t>(std::min(k + 1, w.length))];
}

// The logical position (word, character) whose rectangle starts at (x, y):
// the nearest one on that line; on a tie the end of a word when atEnd.
int64_t LVTextBlock::positionAt(int32_t x, int32_t y, bool atEnd) const {
    const LVTextLine& line = lines_[static_cast<size_t>(lineAt(y))];
    int64_t best = static_cast<int64_t>(line.firstWord) << 32, bestD = INT64_MAX;
    std::vector<int32_t> edges;
    for (int32_t i = 0; i < line.wordCount; ++i) {
        int32_t wi = line.firstWord + i;
        const LVTextWord& w = words_[static_cast<size_t>(wi)];
        int32_t len = (w.flags & WordObject) ? 1 : w.length;
        // The end of a word is a place of its own only at the end of its
        // source (elsewhere it is the next word's start).
        int32_t lastK = len;
        if (!(w.flags & WordObject)) {
            wordEdges(*this, w, edges);
            if (w.start + w.length < sources_[static_cast<size_t>(w.source)].length)
                lastK = len - 1;
        }
        for (int32_t k = 0; k <= lastK; ++k) {
            int64_t d = std::abs(static_cast<int64_t>(charLeft(line, w, edges, k)) - x);
            if (d < bestD || (d == bestD && atEnd && k == len)) {
                bestD = d;
                best = (static_cast<int64_t>(wi) << 32) | k;
            }
        }
    }
    return best;
}

void LVTextBlock::markRects(const LVTextMark& mark, std::vector<lvRect>& out) const {
    if (lines_.empty()) return;
    if (mark.endY < mark.startY) return;
    if (mark.endY < 0 || mark.startY >= height_) return;
    if (hasRtl_) {
        logicalMarkRects(mark, out);
        return;
    }
    if (mark.endY == mark.startY && mark.endX <= mark.startX) return;
    auto lineOf = [&](int32_t yy) { return lineAt(yy); };
    bool startAbove = mark.startY < 0;
    bool endBelow = mark.endY >= height_;
    int32_t first = startAbove ? 0 : lineOf(mark.startY);
    int32_t last = endBelow ? static_cast<int32_t>(lines_.size()) - 1 : lineOf(mark.endY);
    for (int32_t i = first; i <= last; ++i) {
        const LVTextLine& l = lines_[i];
        if (l.wordCount == 0) continue;
        int32_t left = l.x, right = l.x + l.width;
        if (i == first && !startAbove) left = std::max(left, mark.startX);
        if (i == last && !endBelow) right = std::min(right, mark.endX);
        if (right > left) out.emplace_back(left, l.y, right, l.y + l.height);
    }
}

// Marks in a block with right-to-left text: the two corners are turned
// into logical positions and every character between them is covered, so a
// mark over right-to-left words covers what was marked, not the span
// between the two points.
void LVTextBlock::logicalMarkRects(const LVTextMark& mark, std::vector<lvRect>& out) const {
    bool startAbove = mark.startY < 0, endBelow = mark.endY >= height_;
    int64_t from = startAbove ? 0 : positionAt(mark.startX, mark.startY, false);
    int64_t to = endBelow ? INT64_MAX : positionAt(mark.endX, mark.endY, true);
    if (to <= from) return;
    int32_t first = startAbove ? 0 : lineAt(mark.startY);
    int32_t last = endBelow ? static_cast<int32_t>(lines_.size()) - 1 : lineAt(mark.endY);
    std::vector<int32_t> edges;
    for (int32_t li = first; li <= last; ++li) {
        const LVTextLine& l = lines_[static_cast<size_t>(li)];
        for (int32_t i = 0; i < l.wordCount; ++i) {
            int32_t wi = l.firstWord + i;
            const LVTextWord& w = words_[static_cast<size_t>(wi)];
            int32_t len = (w.flags & WordObject) ? 1 : w.length;
            int64_t ws = static_cast<int64_t>(wi) << 32;
            int64_t a = std::max<int64_t>(from - ws, 0);
            int64_t b = std::min<int64_t>(to - ws, len);
            if (a >= b) continue;
            int32_t left = l.x + w.x, right = left + w.width;
            if (!(w.flags & WordObject)) {
                wordEdges(*this, w, edges);
                int32_t ea = edges[static_cast<size_t>(a)], eb = edges[static_cast<size_t>(b)];
                if (w.flags & WordRtl) {
                    int32_t r = l.x + w.x + w.width;
                    left = r - eb;
                    right = r - ea;
                } else {
                    left = l.x + w.x + ea;
                    right = l.x + w.x + eb;
                }
            }
            if (right > left) out.emplace_back(left, l.y, right, l.y + l.height);
        }
    }
}

size_t LVTextBlock::memoryBytes() const {
    return sizeof(*this) + sources_.capacity() * sizeof(LVTextSource) +
           chars_.capacity() * sizeof(lvchar16) + lines_.capacity() * sizeof(LVTextLine) +
           words_.capacity() * sizeof(LVTextWord) + rubies_.capacity() * sizeof(LVRubyAnnotation);
}
