// Font manager, FreeType faces, the glyph pool and synthetic bold.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "foundation/log.h"
#include "foundation/props.h"
#include "graphics/drawbuf.h"
#include "graphics/font_manager.h"
#include "streams/container.h"
#include "tests/support/corpus.h"

namespace fs = std::filesystem;

namespace {

// Exercises the FreeType font manager end to end: registering font files, folders and document
// buffers, choosing faces by score, synthetic bold and italic, measuring and drawing text, the
// shared glyph pool, hashing and settings. Each test runs against a global manager that SetUp
// creates and TearDown destroys, so registrations, instances and manager settings start fresh
// every time. CaptureLogger replaces the engine logger for its lifetime, which lets a test assert
// on messages produced by the calls made while it lives. The helpers reg, find and ink wrap
// registration by path, lookup with common defaults, and counting covered pixels of a glyph.
const std::string kFontDir = VELLUMO_FONT_DIR;
// Holds dejavu-ascii.ttf, the reduced font used by the replacement-table and document-font tests.
const std::string kDataDir = std::string(VELLUMO_SOURCE_DIR) + "/tests/graphics/data";
const std::string kLiberationSans =
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

// Builds an absolute path to a file in the program font folder.
std::string dejavu(const char* file) { return kFontDir + "/" + file; }

// Reads the whole file as bytes; a file that cannot be opened yields an empty vector, which the
// caller's size assertion then rejects.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

// Collects log lines so that tests can check the messages.
class CaptureLogger : public EngineLogger {
public:
    // Installs itself as the global logger on construction and clears it on destruction, so only
    // messages logged while the object lives are captured.
    CaptureLogger() : EngineLogger(LogLevelTrace) { setEngineLogger(this); }
    ~CaptureLogger() override { setEngineLogger(nullptr); }
    // Formats into a fixed 512-byte buffer; vsnprintf truncates longer messages, so has() only
    // finds text within the first 511 characters.
    void log(const char*, const char* format, va_list args) override {
        char buf[512];
        vsnprintf(buf, sizeof buf, format, args);
        lines.emplace_back(buf);
    }
    // Substring match, so a test can check one phrase of a longer formatted message.
    bool has(const std::string& text) const {
        for (const std::string& l : lines) {
            if (l.find(text) != std::string::npos) return true;
        }
        return false;
    }
    std::vector<std::string> lines;
};

// Each test gets a fresh global manager with unhinted glyphs and no system
// fallback unless it asks for them.
class FontTest : public ::testing::Test {
protected:
    // ASSERT here aborts the test when the manager cannot be created. Turning system fallback off
    // keeps every lookup limited to the files the test registers itself.
    void SetUp() override {
        ASSERT_TRUE(createFontManager(LVString8()));
        // The cast assumes the global manager is the FreeType implementation; the tests use its
        // extra methods.
        mgr = static_cast<LVFreeTypeFontManager*>(fontManager());
        mgr->setHinting(0);
        mgr->setSystemFallback(false);
    }
    // Destroying the manager drops registrations, instances and glyphs, so no test sees another's
    // faces.
    void TearDown() override { destroyFontManager(); }

    bool reg(const std::string& path) { return mgr->registerFontFile(LVString8(path.c_str())); }
    // Defaults ask for a regular upright DejaVu Sans of the sans-serif family, with no document
    // id.
    LVFontRef find(int size, int weight = 400, int italic = 0, const char* face = "DejaVu Sans",
                   int family = FontFamilySansSerif) {
        return mgr->findFont(size, weight, italic, family, LVString8(face));
    }
    // Counts pixels with nonzero coverage; a null glyph gives 0 because the loop condition tests g
    // first.
    static int ink(const LVGlyphRef& g) {
        int n = 0;
        for (int i = 0; g && i < g->width * g->height; ++i) n += g->bitmap()[i] > 0;
        return n;
    }

    LVFreeTypeFontManager* mgr = nullptr;
};

TEST_F(FontTest, RegistersProgramFolderFacesWithNamesClassesAndTwins) {
    // The folder holds six files and the call returns that count; each file is registered twice,
    // as the face and as an italic twin with italic 2, which gives the twelve rows below.
    EXPECT_EQ(registerFontFolder(LVString8(kFontDir.c_str()), false), 6);
    struct Row {
        const char* face;
        int weight, italic, family;
    };
    // Name order: "DejaVuSans-Bold.ttf" sorts before "DejaVuSans.ttf".
    const Row expected[] = {
        {"DejaVu Sans", 700, 0, FontFamilySansSerif},
        {"DejaVu Sans", 700, 2, FontFamilySansSerif},
        {"DejaVu Sans", 400, 0, FontFamilySansSerif},
        {"DejaVu Sans", 400, 2, FontFamilySansSerif},
        {"DejaVu Sans Mono", 700, 0, FontFamilyMonospace},
        {"DejaVu Sans Mono", 700, 2, FontFamilyMonospace},
        {"DejaVu Sans Mono", 400, 0, FontFamilyMonospace},
        {"DejaVu Sans Mono", 400, 2, FontFamilyMonospace},
        {"DejaVu Serif", 700, 0, FontFamilySerif},
        {"DejaVu Serif", 700, 2, FontFamilySerif},
        {"DejaVu Serif", 400, 0, FontFamilySerif},
        {"DejaVu Serif", 400, 2, FontFamilySerif},
    };
    // Size -1 and documentId -1 mark a registered application face, as opposed to a sized instance
    // or a document's font.
    const auto& regs = mgr->cache().registered();
    ASSERT_EQ(regs.size(), std::size(expected));
    for (size_t i = 0; i < regs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::string(regs[i].spec.typeface.c_str()), expected[i].face);
        EXPECT_EQ(regs[i].spec.weight, expected[i].weight);
        EXPECT_EQ(regs[i].spec.italic, expected[i].italic);
        EXPECT_EQ(regs[i].spec.family, expected[i].family);
        EXPECT_EQ(regs[i].spec.size, -1);
        EXPECT_EQ(regs[i].spec.documentId, -1);
    }
    StringList8 names;
    mgr->faceNames(names);
    // Twelve registrations share three typefaces, and faceNames lists each typeface once.
    ASSERT_EQ(names.length(), 3);
    EXPECT_TRUE(names[0] == "DejaVu Sans" && names[1] == "DejaVu Sans Mono" &&
                names[2] == "DejaVu Serif");
    EXPECT_EQ(std::string(defaultFontFace().c_str()), "DejaVu Sans");
    // A generic family finds a face of its class.
    const std::pair<int, const char*> generic[] = {{FontFamilySerif, "DejaVu Serif"},
                                                   {FontFamilySansSerif, "DejaVu Sans"},
                                                   {FontFamilyMonospace, "DejaVu Sans Mono"}};
    for (const auto& [family, face] : generic) {
        // An empty typeface leaves the family class alone to decide the match.
        LVFontRef f = mgr->findFont(20, 400, 0, family, LVString8());
        ASSERT_TRUE(f);
        EXPECT_EQ(std::string(f->typeface().c_str()), face);
    }
}

TEST_F(FontTest, StartScanTakesOnlyLowerCaseTtfNamesOfFiveOrMoreCharacters) {
    // Naming the folder by process id keeps parallel test runs from sharing it.
    fs::path dir = fs::temp_directory_path() / ("vellumo-fonts-" + std::to_string(getpid()));
    fs::remove_all(dir);
    // A directory named like a font must be skipped. Of the copied files only "a.ttf" is
    // lower-case ".ttf" with five or more characters; "Font.TTF" fails the case, ".ttf" the
    // length, and the other two the suffix.
    fs::create_directories(dir / "d.ttf");
    for (const char* name : {"a.ttf", "Font.TTF", ".ttf", "b.ttf.bak", "c.otf"})
        fs::copy_file(dejavu("DejaVuSans.ttf"), dir / name);
    CaptureLogger log;
    EXPECT_EQ(registerFontFolder(LVString8(dir.c_str()), false), 1);
    // Removed before the assertions, so the folder is cleaned up even when an ASSERT returns
    // early.
    fs::remove_all(dir);
    ASSERT_EQ(mgr->registeredFontCount(), 2);  // the face and its italic twin
    EXPECT_TRUE(mgr->cache().registered()[0].spec.name.hasSuffix("/a.ttf"));
}

TEST_F(FontTest, DuplicateRegistrationIsRefused) {
    CaptureLogger log;
    EXPECT_TRUE(reg(dejavu("DejaVuSans.ttf")));
    // The same path a second time is refused with a logged message, and the count stays at the
    // face plus its twin.
    EXPECT_FALSE(reg(dejavu("DejaVuSans.ttf")));
    EXPECT_TRUE(log.has("font definition is duplicate"));
    EXPECT_EQ(mgr->registeredFontCount(), 2);
    // Relative names are taken inside the font folder; a missing file fails.
    EXPECT_TRUE(mgr->setFontDirectory(LVString8(kFontDir.c_str())));
    // With the font folder set, a bare file name is looked up inside it.
    EXPECT_TRUE(mgr->registerFontFile("DejaVuSans-Bold.ttf"));
    EXPECT_FALSE(mgr->registerFontFile("missing.ttf"));
    EXPECT_TRUE(log.has("FT_New_Face returned error"));
}

TEST_F(FontTest, FileThatIsNoFontIsNotRegistered) {
    fs::path tmp = fs::temp_directory_path() / ("vellumo-notfont-" + std::to_string(getpid()));
    // Plain text, which FreeType cannot open as a face.
    std::ofstream(tmp) << "this is not a font";
    CaptureLogger log;
    EXPECT_FALSE(reg(tmp.string()));
    fs::remove(tmp);
    EXPECT_EQ(mgr->registeredFontCount(), 0);
    EXPECT_FALSE(find(24));  // nothing registered: no font
}

TEST_F(FontTest, FamilyAndSpecScores) {
    struct Case {
        int candidate, request, score;
    };
    const Case cases[] = {
        {FontFamilyMonospace, FontFamilyMonospace, 256},
        {FontFamilySansSerif, FontFamilySerif, 64},
        {FontFamilySansSerif, FontFamilyMonospace, 0},
        {FontFamilyMonospace, FontFamilySansSerif, 0},
        {FontFamilyNone, FontFamilyMonospace, 256},
        {FontFamilyCursive, FontFamilyNone, 256},
    };
    // An exact family match scores 256, sans-serif for serif 64, monospace against a proportional
    // class 0, and FontFamilyNone on either side 256.
    for (const Case& c : cases) EXPECT_EQ(fontFamilyScore(c.candidate, c.request), c.score);

    LVFontSpec reg;  // a registered face
    reg.weight = 400, reg.italic = 0, reg.family = FontFamilySansSerif,
    reg.typeface = "DejaVu Sans";
    LVFontSpec req;
    req.size = 24, req.weight = 400, req.italic = 0, req.family = FontFamilySansSerif,
    req.typeface = "DejaVu Sans";
    // Read together, the cases give 5 × (italic + 20 × (family + typeface + size) + weight): here
    // the italic, family and weight each score 256, an equal typeface 2560, and a registered face
    // (size -1) 256 for size.
    EXPECT_EQ(fontSpecScore(reg, req), 5 * (256 + 20 * (256 + 2560 + 256) + 256));
    req.weight = 700;  // 300 apart: 256 - 96
    req.typeface = "Arial";
    // A different typeface drops its 2560 to 0, and the weight gap of 300 lowers its part from 256
    // to 160.
    EXPECT_EQ(fontSpecScore(reg, req), 5 * (256 + 20 * (256 + 0 + 256) + 160));
    LVFontSpec twin = reg;
    twin.italic = 2;
    req.italic = 1;
    // The italic twin (italic 2) answering a request for italic 1 scores 128 instead of 256.
    EXPECT_EQ(fontSpecScore(twin, req), 5 * (128 + 20 * (256 + 0 + 256) + 160));
    LVFontSpec inst = reg;
    inst.size = 20;
    req.size = 40;
    // An upright instance asked for italic scores 0 for italic, and a 20 px instance asked at 40
    // px scores 128 for size.
    EXPECT_EQ(fontSpecScore(inst, req), 5 * (0 + 20 * (256 + 0 + 128) + 160));
    inst.documentId = 7;
    // An instance bound to document 7 scores 0 against this request, so it is never chosen for it.
    EXPECT_EQ(fontSpecScore(inst, req), 0);
}

TEST_F(FontTest, SplitsFontNameLists) {
    struct Case {
        const char* list;
        std::vector<std::string> names;
    };
    // Quotes are stripped and commas inside them kept, runs of spaces collapse to one, text after
    // a closing quote starts a new name, and empty entries are dropped.
    const Case cases[] = {
        {"\"Times New Roman\", \"serif\"", {"Times New Roman", "serif"}},
        {"Arial Narrow, Arial,   DejaVu   Sans", {"Arial Narrow", "Arial", "DejaVu Sans"}},
        {"'A, B' C", {"A, B", "C"}},
        {"", {}},
        {" , ,", {}},
    };
    for (const Case& c : cases) {
        StringList8 out;
        splitFontNames(LVString8(c.list), out);
        // ASSERT stops the loop before the element checks could index past the end.
        ASSERT_EQ(out.length(), static_cast<int>(c.names.size())) << c.list;
        for (int i = 0; i < out.length(); ++i) EXPECT_EQ(std::string(out[i].c_str()), c.names[i]);
    }
}

TEST_F(FontTest, SyntheticBoldAndItalicWithOnlyTheRegularFace) {
    ASSERT_TRUE(reg(dejavu("DejaVuSans.ttf")));
    CaptureLogger log;
    // With only the regular face registered, a 700 request gets a bold-transform wrapper around
    // it.
    LVFontRef bold = find(24, 700);
    ASSERT_TRUE(bold);
    EXPECT_NE(dynamic_cast<LVFontBoldTransform*>(bold.get()), nullptr);
    EXPECT_TRUE(log.has("font: apply Embolding to increase weight from 400 to 600"));
    ASSERT_NE(mgr->instanceSpec(bold.get()), nullptr);
    // The wrapper records weight 600, not the 700 asked for: the log line shows the step taken
    // from 400.
    EXPECT_EQ(mgr->instanceSpec(bold.get())->weight, 600);
    // The same request is served by the recorded wrapper.
    EXPECT_EQ(find(24, 700), bold);

    LVFontRef italic = find(24, 400, 1);
    ASSERT_TRUE(italic);
    // Italic is synthesized inside the FreeType face itself rather than by a wrapper, and the face
    // reports italic 1.
    auto* face = dynamic_cast<LVFreeTypeFace*>(italic.get());
    ASSERT_NE(face, nullptr);
    EXPECT_TRUE(face->syntheticItalic());
    EXPECT_EQ(italic->italic(), 1);
    EXPECT_EQ(mgr->instanceSpec(italic.get())->italic, 1);
    EXPECT_EQ(find(24, 400, 1), italic);
    // The slant leans the top of an "l" to the right of its foot.
    LVFontRef upright = find(24);
    LVGlyphRef l = upright->glyphImage(u'l', 0), li = italic->glyphImage(u'l', 0);
    // At 24 px the slant widens the "l" bitmap by more than 3 pixels.
    EXPECT_GT(li->width, l->width + 3);

    // A real bold face is preferred to the synthetic one once registered.
    ASSERT_TRUE(reg(dejavu("DejaVuSans-Bold.ttf")));
    // A size other than the 24 px recorded above, so the answer cannot be the synthetic wrapper
    // recorded for that request.
    LVFontRef realBold = find(30, 700);
    EXPECT_EQ(dynamic_cast<LVFontBoldTransform*>(realBold.get()), nullptr);
    EXPECT_EQ(realBold->weight(), 700);
}

TEST_F(FontTest, InstancesAreReusedAndCollected) {
    ASSERT_TRUE(reg(dejavu("DejaVuSans.ttf")));
    {
        LVFontRef a = find(24);
        // Instances are kept per request: the same size returns the same object, another size a
        // new one.
        EXPECT_EQ(find(24), a);
        EXPECT_NE(find(25), a);
        EXPECT_EQ(mgr->cache().instances().size(), 2u);
        // collectUnused drops instances held by the cache alone; the temporary 25 px result was
        // released after its comparison.
        mgr->collectUnused();
        EXPECT_EQ(mgr->cache().instances().size(), 1u);  // only `a` is still held
    }
    // Leaving the scope releases a, so its instance goes too.
    mgr->collectUnused();
    EXPECT_TRUE(mgr->cache().instances().empty());
}

TEST_F(FontTest, FallbackFaceAndSizeRounding) {
    ASSERT_TRUE(reg(dejavu("DejaVuSans.ttf")));
    // An unknown face is refused and leaves the fallback face empty, and without one no fallback
    // font is made.
    EXPECT_FALSE(mgr->setFallbackFace("No Such Face"));
    EXPECT_TRUE(mgr->fallbackFace().empty());
    EXPECT_FALSE(mgr->fallbackFontForSize(24));
    EXPECT_TRUE(mgr->setFallbackFace("DejaVu Sans"));  // the first registered face
    struct Case {
        int size, rounded;
    };
    // Fallback sizes are snapped down: 45 and 47 both give 40, 33 gives 32, 29 gives 28, 23 gives
    // 22, while 16 stays 16.
    for (Case c :
         {Case{45, 40}, Case{47, 40}, Case{33, 32}, Case{29, 28}, Case{23, 22}, Case{16, 16}}) {
        LVFontRef f = mgr->fallbackFontForSize(c.size);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->size(), c.rounded) << c.size;
    }
    // The application font-list hash includes the fallback face, so clearing it changes the hash.
    uint32_t h = mgr->fontListHash(-1);
    mgr->setFallbackFace("");
    EXPECT_NE(mgr->fontListHash(-1), h);
}

TEST_F(FontTest, KerningNarrowsAV) {
    ASSERT_TRUE(reg(dejavu("DejaVuSans.ttf")));
    ASSERT_TRUE(reg(kLiberationSans));
    struct Case {
        const char* face;
        int kern;
    };
    // At 24 px the AV pair kerns by -1 in DejaVu Sans and by -2 in Liberation Sans.
    for (Case c : {Case{"DejaVu Sans", -1}, Case{"Liberation Sans", -2}}) {
        SCOPED_TRACE(c.face);
        for (bool on : {false, true}) {
            // Kerning is a manager setting and must reach the instance find returns, which may be
            // the same object in both passes.
            mgr->setKerningOn(on);
            LVFontRef f = find(24, 400, 0, c.face);
            ASSERT_TRUE(f);
            EXPECT_EQ(f->kerning(), on);
            int32_t widths[2];
            uint8_t flags[2];
            // Widths are cumulative, so widths[1] is the whole pair; a limit of 1000 is wide
            // enough for both characters.
            EXPECT_EQ(f->measureChars(u"AV", 2, widths, flags, 1000, u'?'), 2);
            int sum = f->charWidth(u'A', u'?') + f->charWidth(u'V', u'?');
            EXPECT_EQ(widths[1], sum + (on ? c.kern : 0));
            // textWidth must match the last cumulative width, kerning included.
            EXPECT_EQ(f->textWidth(u"AV", 2), widths[1]);
        }
    }
}

TEST_F(FontTest, MeasuringFlagsSoftHyphenLetterSpacingAndLimit) {
    ASSERT_TRUE(reg(dejavu("DejaVuSans.ttf")));
    LVFontRef f = find(20);
    const lvchar16 text[] = {u'a', u' ', u'-', 0x00AD, 0x00A0, 0x2010, u'\n', u'b'};
    const int n = 8;
    int32_t w[n];
    uint8_t fl[n];
    // The limit of 10000 is ample, so all eight characters are measured.
    EXPECT_EQ(f->measureChars(text, n, w, fl, 10000, u'?'), n);
    // Expected flags for the letter, space, hyphen, soft hyphen, no-break space, U+2010 hyphen,
    // newline and letter, in that order.
    const uint8_t flags[n] = {0, 0x03, 0x04, 0x02, 0x05, 0x04, 0x13, 0};
    for (int i = 0; i < n; ++i) EXPECT_EQ(fl[i], flags[i]) << i;
    // The soft hyphen's entry holds its width, but the next character
    // continues from the total before it.
    EXPECT_EQ(w[3], w[2] + f->charWidth(0x00AD, u'?'));
    // The no-break space also continues from w[2], so the soft hyphen adds nothing to the running
    // total.
    EXPECT_EQ(w[4], w[2] + f->charWidth(0x00A0, u'?'));

    int32_t ws[3];
    // A letter spacing of 5 is added after each character: three "a" give 3 × (width + 5).
    f->measureChars(u"aaa", 3, ws, fl, 10000, u'?', 5);
    EXPECT_EQ(ws[2], 3 * (f->charWidth(u'a', u'?') + 5));
    f->measureChars(u"aaa", 3, ws, fl, 10000, u'?', 51);  // out of range: no spacing
    EXPECT_EQ(ws[2], 3 * f->charWidth(u'a', u'?'));

    // Measuring stops at the first character past the limit; the rest still
    // get their flags.
    int aw = f->charWidth(u'a', u'?');
    // A value no flag uses, so the check below proves flags are still written past the stop point.
    fl[4] = 0xEE;
    // With a limit of twice the "a" width, the third "a" would reach 3 × width and overflow, so
    // two characters are measured.
    EXPECT_EQ(f->measureChars(u"aaa a", 5, w, fl, 2 * aw, u'?'), 2);
    EXPECT_EQ(fl[3], 0x03);
    EXPECT_EQ(fl[4], 0);
}

TEST_F(FontTest, TextWidthMeasuresTheWholeText) {
    ASSERT_TRUE(reg(dejavu("DejaVuSans.ttf")));
    LVFontRef f = find(24);
    // 3000 characters push the total past 2048, so a width taken from a prefix alone would fail
    // the first check.
    std::u16string text(3000, u'W');
    int w = f->textWidth(text.c_str(), static_cast<int>(text.size()));
    EXPECT_EQ(w, 3000 * f->charWidth(u'W', u' '));
    EXPECT_GT(w, 2048);
    // Exactly 2048 characters tests the boundary length.
    std::u16string exact(2048, u'i');
    EXPECT_EQ(f->textWidth(exact.c_str(), 2048), 2048 * f->charWidth(u'i', u' '));
}

TEST_F(FontTest, MissingCharactersComeFromTheFallbackFace) {
    ASSERT_TRUE(reg(kLiberationSans));
    ASSERT_TRUE(reg(dejavu("DejaVuSans.ttf")));
    ASSERT_TRUE(mgr->setFallbackFace("DejaVu Sans"));
    LVFontRef f = find(24, 400, 0, "Liberation Sans");
    ASSERT_TRUE(f);
    ASSERT_EQ(std::string(f->typeface().c_str()), "Liberation Sans");
    LVFontRef question = f;
    LVGlyphRef q = f->glyphImage(u'?', 0);
    // Liberation Sans lacks both characters; the glyphs must come from the DejaVu fallback rather
    // than from the '?' default.
    for (lvchar16 c : {lvchar16(0x0531), lvchar16(0x2603)}) {
        SCOPED_TRACE(static_cast<int>(c));
        EXPECT_FALSE(f->hasChar(c));
        LVGlyphRef g = f->glyphImage(c, u'?');
        ASSERT_TRUE(g);
        EXPECT_GT(ink(g), 20);
        // Width and height are folded into one number so that a glyph with the same size as '?'
        // fails the check.
        EXPECT_NE(g->width * 1000 + g->height, q->width * 1000 + q->height);
        EXPECT_GT(f->charWidth(c, u'?'), 0);
        LVGlyphMetrics m;
        EXPECT_TRUE(f->glyphMetrics(c, &m, u'?'));
        // Metrics come from the unrounded outline while the bitmap covers whole pixels, so one
        // pixel of difference is allowed.
        EXPECT_NEAR(m.width, g->width, 1);  // unrounded outline against covered pixels
    }
    // Drawn into a buffer, the snowman leaves ink where it stands.
    LVColorDrawBuf buf(60, 40);
    buf.clearTo(0xFFFFFF);
    const lvchar16 snow[] = {0x2603};
    // drawText returns the advance it used; the glyph drawn is the fallback face's snowman.
    EXPECT_GT(f->drawText(&buf, 5, 5, snow, 1, u'?', nullptr, false, 0, 0), 0);
    int dark = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x) dark += buf.pixelAt(x, y) != 0xFFFFFF;
    EXPECT_GT(dark, 20);
}

TEST_F(FontTest, MissingQuotesUseTheReplacementTable) {
    ASSERT_TRUE(reg(kDataDir + "/dejavu-ascii.ttf"));
    LVFontRef f = find(24);
    ASSERT_TRUE(f);
    auto* face = dynamic_cast<LVFreeTypeFace*>(f.get());
    ASSERT_NE(face, nullptr);
    LVGlyphRef quote = f->glyphImage(u'"', 0);
    LVGlyphRef q = f->glyphImage(u'?', 0);
    struct Case {
        lvchar16 c, as;
    };
    // The reduced font lacks each of these characters, which are drawn with the glyph of the plain
    // character paired with them, compared by size and advance.
    for (Case c : {Case{0x00AB, u'"'}, Case{0x201C, u'"'}, Case{0x2014, u'-'}, Case{0x00A0, u' '},
                   Case{0x2019, u'\''}}) {
        SCOPED_TRACE(static_cast<int>(c.c));
        LVGlyphRef g = f->glyphImage(c.c, u'?');
        LVGlyphRef want = f->glyphImage(c.as, 0);
        ASSERT_TRUE(g && want);
        EXPECT_EQ(g->width, want->width);
        EXPECT_EQ(g->height, want->height);
        EXPECT_EQ(g->advance, want->advance);
    }
    // A character with no replacement takes the default character.
    LVGlyphRef armenian = f->glyphImage(0x0531, u'?');
    ASSERT_TRUE(armenian);
    EXPECT_EQ(armenian->width, q->width);
    // With no default character, a missing character with no replacement gives no glyph.
    EXPECT_FALSE(f->glyphImage(0x0531, 0));
    // The quote and '?' differ in width, so the width comparisons above can tell a replaced glyph
    // from the default.
    EXPECT_NE(quote->width, q->width);
}

TEST_F(FontTest, SyntheticBoldGrowsGlyphsBySize) {
    ASSERT_TRUE(reg(dejavu("DejaVuSans.ttf")));
    struct Case {
        int size, h, v;
    };
    // Growth depends on size: at 40 px the bold adds 2 pixels across and 1 down, at 36 and 24 px
    // it adds 1 across and none down.
    for (Case c : {Case{40, 2, 1}, Case{36, 1, 0}, Case{24, 1, 0}}) {
        SCOPED_TRACE(c.size);
        LVFontRef regular = find(c.size);
        LVFontRef bold = find(c.size, 700);
        ASSERT_NE(dynamic_cast<LVFontBoldTransform*>(bold.get()), nullptr);
        LVGlyphRef g = regular->glyphImage(u'H', 0), b = bold->glyphImage(u'H', 0);
        EXPECT_EQ(b->width, g->width + c.h);
        EXPECT_EQ(b->height, g->height + c.v);
        EXPECT_EQ(b->advance, g->advance + c.h);
        // Thickening adds at least one covered pixel to each row of the glyph.
        EXPECT_GE(ink(b), ink(g) + g->height);
        LVGlyphMetrics gm, bm;
        ASSERT_TRUE(regular->glyphMetrics(u'H', &gm, 0) && bold->glyphMetrics(u'H', &bm, 0));
        EXPECT_EQ(bm.width, gm.width + c.h);
        EXPECT_EQ(bm.height, gm.height + c.v);
        EXPECT_EQ(bold->charWidth(u'H', 0), regular->charWidth(u'H', 0) + c.h);
        int32_t w[3], rw[3];
        uint8_t fl[3];
        regular->measureChars(u"HHH", 3, rw, fl, 10000, 0);
        bold->measureChars(u"HHH", 3, w, fl, 10000, 0);
        // Each bold character adds its extra width to the cumulative total, so entry k grows by (k
        // + 1) × h.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(w[k], rw[k] + (k + 1) * c.h);
        // The growth is counted against the limit.
        EXPECT_EQ(bold->measureChars(u"HHH", 3, w, fl, rw[2], 0), 2);
    }
}

TEST_F(FontTest, GlyphPoolDropsTheLeastRecentlyDrawnGlyphOfAnyFont) {
    ASSERT_TRUE(reg(dejavu("DejaVuSans.ttf")));
    ASSERT_TRUE(reg(dejavu("DejaVuSansMono.ttf")));
    LVFontRef a = find(24), b = find(24, 400, 0, "DejaVu Sans Mono", FontFamilyMonospace);
    // One pool holds the glyphs of every font, ordered by when each glyph was last asked for.
    LVGlyphCachePool& pool = mgr->glyphPool();
    LVGlyphRef a1 = a->glyphImage(u'x', 0);
    LVGlyphRef b1 = b->glyphImage(u'y', 0);
    LVGlyphRef a2 = a->glyphImage(u'z', 0);
    EXPECT_EQ(pool.oldest(), a1.get());
    a->glyphImage(u'x', 0);  // x is now the most recent: y is the oldest
    EXPECT_EQ(pool.oldest(), b1.get());
    size_t bytes = pool.stats().bytes;
    // A budget one byte short of the three drops exactly the oldest.
    pool.setMaxBytes(bytes - 1);
    EXPECT_FALSE(b1->cached());
    EXPECT_TRUE(a1->cached() && a2->cached());
    EXPECT_EQ(pool.oldest(), a2.get());
    // A new glyph pushes out the least recent ones, never itself.
    pool.setMaxBytes(pool.stats().bytes);
    LVGlyphRef b2 = b->glyphImage(u'w', 0);
    EXPECT_TRUE(b2->cached());
    EXPECT_FALSE(a2->cached());
    EXPECT_LE(pool.stats().bytes, pool.maxBytes());
    // A glyph bigger than the whole budget is returned but not cached.
    pool.setMaxBytes(64);
    LVGlyphRef big = a->glyphImage(u'M', 0);
    ASSERT_TRUE(big);
    EXPECT_FALSE(big->cached());
    EXPECT_GE(pool.stats().uncached, 1u);
    EXPECT_GT(ink(big), 0);
    // The bold wrapper builds its glyph from one the pool may drop meanwhile.
    LVFontRef bold = find(24, 700);
    // A budget of the base glyph plus 30 bytes means the base "M" may be evicted while the bold
    // one is built from it; the result must still be 1 pixel wider.
    pool.setMaxBytes(big->poolBytes() + 30);
    LVGlyphRef bm = bold->glyphImage(u'M', 0);
    ASSERT_TRUE(bm);
    EXPECT_EQ(bm->width, big->width + 1);
}

TEST_F(FontTest, LargeGlyphsKeepTheirFullSize) {
    ASSERT_TRUE(reg(dejavu("DejaVuSans.ttf")));
    // A 400 px synthetic bold makes glyph sizes and advances exceed 255, which a byte could not
    // hold.
    LVFontRef f = find(400, 700);  // synthetic bold of a 400 px face
    ASSERT_TRUE(f);
    LVGlyphRef g = f->glyphImage(u'W', 0);
    ASSERT_TRUE(g);
    EXPECT_GT(g->width, 255);
    EXPECT_GT(g->height, 255);
    EXPECT_GT(g->advance, 255);
    LVGlyphMetrics m;
    ASSERT_TRUE(f->glyphMetrics(u'W', &m, 0));
    EXPECT_NEAR(m.width, g->width, 1);
    EXPECT_GT(f->charWidth(u'W', 0), 255);  // never cached as a byte
    LVColorDrawBuf buf(300, 300);
    buf.clearTo(0xFFFFFF);
    // Drawing at a negative origin with an underline, partly outside the buffer; no result is
    // checked.
    f->drawText(&buf, -100, -50, u"W", 1, 0, nullptr, false, TextDecorationUnderline, 0);
}

TEST_F(FontTest, DrawTextPlacesGlyphsAndDecorations) {
    ASSERT_TRUE(reg(dejavu("DejaVuSans.ttf")));
    LVFontRef f = find(24);
    LVColorDrawBuf buf(200, 60);
    buf.clearTo(0xFFFFFF);
    buf.setTextColor(0x000000);
    // The soft hyphen inside the word adds no width; only the trailing one counts, as the expected
    // width shows.
    int w = f->drawText(&buf, 10, 10, u"Hi\x00ADx\x00AD", 5, u'?', nullptr, false,
                        TextDecorationUnderline, 0);
    EXPECT_EQ(w, f->textWidth(u"Hix", 3) + f->charWidth(0x00AD, u'?'));
    int base = 10 + f->baseline();
    // The underline band is y + baseline + 1 (thickness 1 below 31 px).
    EXPECT_EQ(buf.pixelAt(10, base + 1), 0u);
    EXPECT_EQ(buf.pixelAt(10 + w - 1, base + 1), 0u);
    EXPECT_EQ(buf.pixelAt(10 + w, base + 1), 0xFFFFFFu);
    EXPECT_EQ(buf.pixelAt(10, base + 2), 0xFFFFFFu);
    // Nothing is drawn for a line outside the clip rectangle.
    buf.clearTo(0xFFFFFF);
    lvRect clip(0, 0, 200, 20);
    buf.setClipRect(&clip);
    // The line at y 30 lies below the clip bottom of 20, so nothing is drawn and 0 is returned.
    EXPECT_EQ(f->drawText(&buf, 0, 30, u"H", 1, u'?', nullptr, false, 0, 0), 0);
}

TEST_F(FontTest, HashesOfFontsAndFontLists) {
    ASSERT_TRUE(reg(dejavu("DejaVuSans.ttf")));
    // A null font hashes to a fixed value.
    EXPECT_EQ(fontHash(nullptr), 14321u);
    LVFontRef a = find(24), b = find(26);
    EXPECT_EQ(fontHash(a.get()), fontHash(a.get()));
    EXPECT_NE(fontHash(a.get()), fontHash(b.get()));
    uint32_t t = a->typeface().hash();
    // The expected hash folds the typeface hash, size 24 and weight 400 with powers of 31 (961 =
    // 31², 29791 = 31³, 923521 = 31⁴, 28629151 = 31⁵), then the baseline.
    uint32_t m =
        t + (0 + 0 * 961u + 24u * 923521u + 2u * 28629151u + 400u * 29791u + 0 + 1742810335u) * 31u;
    EXPECT_EQ(fontHash(a.get()), static_cast<uint32_t>(a->baseline()) + m * 31u);
    uint32_t h = mgr->fontListHash(-1);
    // Registering another face changes the application font-list hash.
    ASSERT_TRUE(reg(dejavu("DejaVuSans-Bold.ttf")));
    EXPECT_NE(mgr->fontListHash(-1), h);
}

TEST_F(FontTest, DocumentFontsFromMemory) {
    std::vector<uint8_t> bytes = readFile(kDataDir + "/dejavu-ascii.ttf");
    ASSERT_GT(bytes.size(), 1000u);
    // Each buffer is a fresh copy of the font, truncated or zero-padded to n bytes.
    auto make = [&](size_t n) {
        auto v = std::make_shared<std::vector<uint8_t>>(bytes);
        v->resize(n, 0);
        return LVFontBuffer(v);
    };
    EXPECT_FALSE(
        mgr->registerDocumentFontBuffer(3, "fonts/small.ttf", make(99), "Embedded", false, false));
    EXPECT_FALSE(mgr->registerDocumentFontBuffer(3, "fonts/big.ttf", make(5000001), "Embedded",
                                                 false, false));
    EXPECT_FALSE(mgr->registerDocumentFontBuffer(3, "fonts/junk.ttf",
                                                 std::make_shared<std::vector<uint8_t>>(200, 0x41),
                                                 "Embedded", false, false));
    EXPECT_EQ(mgr->registeredFontCount(), 0);
    // The bold flag makes the registered weight 700; the face also gets its italic twin, for a
    // count of 2.
    ASSERT_TRUE(mgr->registerDocumentFontBuffer(3, "fonts/a.ttf", make(bytes.size()), "Embedded",
                                                true, false));
    // The same document and path are refused again even under another face name.
    EXPECT_FALSE(mgr->registerDocumentFontBuffer(3, "fonts/a.ttf", make(bytes.size()), "Other",
                                                 false, false));
    ASSERT_EQ(mgr->registeredFontCount(), 2);
    EXPECT_EQ(mgr->cache().registered()[0].spec.weight, 700);
    // Document fonts serve their document only, and are not application faces.
    StringList8 names;
    mgr->faceNames(names);
    // faceNames lists application faces only, so a document's faces do not appear.
    EXPECT_TRUE(names.empty());
    // The last argument is the document id; only document 3 can get this face.
    LVFontRef f = mgr->findFont(24, 700, 0, FontFamilySansSerif, "Embedded", 3);
    ASSERT_TRUE(f);
    EXPECT_EQ(std::string(f->typeface().c_str()), "Embedded");
    // Each document's font list hashes differently, since only document 3 has fonts.
    EXPECT_NE(mgr->fontListHash(3), mgr->fontListHash(4));
    // Dropping the document's fonts leaves the face it handed out working.
    mgr->dropDocumentFonts(3);
    EXPECT_EQ(mgr->registeredFontCount(), 0);
    EXPECT_TRUE(mgr->cache().instances().empty());
    // Flushing the pool forces glyphs to be rendered again from the face's own data, which must
    // still be alive.
    mgr->flushGlyphCache();
    LVColorDrawBuf buf(100, 40);
    buf.clearTo(0xFFFFFF);
    EXPECT_GT(f->drawText(&buf, 0, 0, u"Text", 4, u'?', nullptr, false, 0, 0), 20);
}

TEST_F(FontTest, DocumentFontsThroughAContainer) {
    fs::path dir = fs::temp_directory_path() / ("vellumo-docfonts-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file(kDataDir + "/dejavu-ascii.ttf", dir / "embedded.ttf");
    std::ofstream(dir / "tiny.ttf") << std::string(99, 'x');
    ContainerHandle c = openDirectory(localToWide(dir.c_str()), u"*");
    ASSERT_TRUE(c);
    CaptureLogger log;
    // A 99-byte file and a missing one are both refused; the real font registers and logs its
    // document id and path.
    EXPECT_FALSE(mgr->RegisterDocumentFont(1, c, u"tiny.ttf", "", false, false));
    EXPECT_FALSE(mgr->RegisterDocumentFont(1, c, u"missing.ttf", "", false, false));
    EXPECT_TRUE(mgr->RegisterDocumentFont(1, c, u"embedded.ttf", "", false, false));
    EXPECT_TRUE(log.has("RegisterDocumentFont(documentId=1, path=embedded.ttf)"));
    // Removed before the assertions, so the folder is cleaned up even when one fails.
    fs::remove_all(dir);
    ASSERT_EQ(mgr->registeredFontCount(), 2);
    // The face name comes from the file when none is given.
    EXPECT_EQ(std::string(mgr->cache().registered()[0].spec.typeface.c_str()), "DejaVu Sans");
    LVFontRef f = mgr->findFont(20, 400, 0, FontFamilySansSerif, "DejaVu Sans", 1);
    ASSERT_TRUE(f);
    EXPECT_GT(f->textWidth(u"abc", 3), 0);
}

TEST_F(FontTest, Type1FaceGainsKerningFromItsMetricsFile) {
    const fs::path pfb = "/usr/share/fonts/X11/Type1/NimbusSans-Regular.pfb";
    const fs::path afm = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.afm";
    VELLUMO_NEED_FILE(pfb);
    VELLUMO_NEED_FILE(afm);
    fs::path dir = fs::temp_directory_path() / ("vellumo-type1-" + std::to_string(getpid()));
    fs::remove_all(dir);
    // One copy of the Type 1 font sits alone and one beside its AFM metrics file, so the two faces
    // differ only in that neighbour.
    fs::create_directories(dir / "alone");
    fs::copy_file(pfb, dir / "alone" / pfb.filename());
    fs::copy_file(pfb, dir / pfb.filename());
    fs::copy_file(afm, dir / afm.filename());
    mgr->setKerningOn(true);
    // Faces built directly on a new library, sharing the manager's glyph pool instead of being
    // registered.
    LVFreeTypeLibraryRef lib(new LVFreeTypeLibrary());
    LVFreeTypeFace alone(lib, mgr->glyphPoolRef());
    LVFreeTypeFace paired(lib, mgr->glyphPoolRef());
    ASSERT_TRUE(alone.loadFromFile((dir / "alone" / pfb.filename()).c_str(), 0, 24,
                                   FontFamilySansSerif, false, false));
    ASSERT_TRUE(paired.loadFromFile((dir / pfb.filename()).c_str(), 0, 24, FontFamilySansSerif,
                                    false, false));
    fs::remove_all(dir);
    EXPECT_FALSE(alone.faceHasKerning());
    ASSERT_TRUE(paired.faceHasKerning());
    paired.enableKerning(true);
    int32_t w[2];
    uint8_t fl[2];
    paired.measureChars(u"AV", 2, w, fl, 1000, u'?');
    // With the metrics file, the AV pair kerns by -2 at 24 px.
    EXPECT_EQ(w[1], paired.charWidth(u'A', u'?') + paired.charWidth(u'V', u'?') - 2);
}

TEST_F(FontTest, SettingsReachEveryInstance) {
    ASSERT_TRUE(reg(dejavu("DejaVuSans.ttf")));
    LVFontRef small = find(16), large = find(24);
    // Antialiasing mode 1 makes the 16 px instance monochrome but not the 24 px one, and its
    // glyphs have only fully off or fully on pixels.
    mgr->setAntialiasing(1);
    EXPECT_TRUE(small->monochrome());
    EXPECT_FALSE(large->monochrome());
    LVGlyphRef g = small->glyphImage(u'a', 0);
    for (int i = 0; i < g->width * g->height; ++i)
        ASSERT_TRUE(g->bitmap()[i] == 0 || g->bitmap()[i] == 255);
    mgr->setAntialiasing(2);
    EXPECT_FALSE(small->monochrome());
    // Hinting and kerning set on the manager reach instances created before the change.
    mgr->setHinting(1);
    EXPECT_EQ(large->hinting(), 1);
    mgr->setKerningOn(true);
    EXPECT_TRUE(large->kerning());

    QLPropRef props = createPropsContainer();
    props->setInt("font.hinting.mode", 2);
    props->setInt("font.face.weight.embolden", 1);
    props->setInt("font.fallback.system", 0);
    props->setInt("font.kerning.enabled", 0);
    // applyFontSettings reads these properties into the manager; embolden 1 sets the weight
    // increment to 300, and the fallback face ends as DejaVu Sans though no property names one.
    applyFontSettings(*props);
    EXPECT_EQ(mgr->hinting(), 2);
    EXPECT_FALSE(mgr->isKerningOn());
    EXPECT_EQ(fontWeightIncrement(), 300);
    EXPECT_FALSE(mgr->systemFallback());
    EXPECT_EQ(std::string(mgr->fallbackFace().c_str()), "DejaVu Sans");
    // The weight increment is set through a free function and TearDown does not reset it, so the
    // test restores it here.
    setFontWeightIncrement(0);
}

}  // namespace
