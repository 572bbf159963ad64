// The view settings and the option commands: the defaults a new view
// writes (against a golden dump), the allowed values, the built-in style
// sheet (against its golden bytes) and "$" names, zoom steps, line steps,
// rotation, bold, the document option commands and the text format reload
// of plain-text books.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "dom/ldomnode.h"
#include "graphics/font_manager.h"
#include "layout/default_stylesheet.h"
#include "streams/filestream.h"
#include "tests/support/tempdir.h"
#include "view/lvdocview.h"
#include "view/view_settings.h"

namespace {

std::string str(const LVString16& s) { return encodeUtf8(s).c_str(); }
LVString16 w(const std::string& s) { return localToWide(s.c_str()); }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string dataFile(const char* name) {
    return std::string(VELLUMO_SOURCE_DIR) + "/tests/view/data/" + name;
}

// A FictionBook of chapters of paragraphs that wrap over several lines.
std::string book(int chapters, int paragraphs) {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\"><description>"
        "<title-info><book-title>Tales</book-title><lang>en</lang></title-info></description>"
        "<body>";
    for (int c = 1; c <= chapters; ++c) {
        s += "<section><title><p>Chapter " + std::to_string(c) + "</p></title>";
        for (int i = 0; i < paragraphs; ++i)
            s += "<p>Paragraph " + std::to_string(i) +
                 " tells a story of many words that wrap over several lines.</p>";
        s += "</section>";
    }
    return s + "</body></FictionBook>\n";
}

// Plain text of 60 lines: paragraphs (p) when formatted, lines kept as they
// are (pre) when preformatted.
std::string plainText() {
    std::string s;
    for (int p = 0; p < 30; ++p) {
        s += "    Paragraph " + std::to_string(p) + " begins here and goes on\n";
        s += "for a second line of the same paragraph.\n";
    }
    return s;
}

class ViewSettings : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fontManager() || fontManager()->registeredFontCount() == 0) {
            ASSERT_TRUE(createFontManager(LVString8()));
            ASSERT_GT(registerFontFolder(VELLUMO_FONT_DIR, false), 0);
            fontManager()->setFallbackFace(defaultFontFace());
        }
    }
    LVDocViewHandle open(const std::string& name, const std::string& bytes, int mode) {
        LVDocViewHandle view(new LVDocView());
        view->Resize(600, 800);
        view->setViewMode(mode);
        EXPECT_TRUE(view->LoadDocument(w(dir_.file(name, bytes))));
        view->checkRender();
        EXPECT_TRUE(view->isRendered());
        return view;
    }
    static std::string top(LVDocView& v) { return str(v.getTopPointer().toString()); }
    // The number of elements called name in the book's tree: a plain-text
    // book has a p for each paragraph, or a pre for each line.
    static int elements(LVDocView& v, const char* name) {
        int n = 0;
        std::function<void(ldomNode*)> walk = [&](ldomNode* node) {
            if (!node->isElement()) return;
            if (node->getNodeName() == LVString16(name)) ++n;
            for (int32_t i = 0; i < node->getChildCount(); ++i) walk(node->getChildNode(i));
        };
        walk(v.getDocument()->getRootNode());
        return n;
    }
    testsupport::TempDir dir_{"vellumo-settings"};
};

TEST_F(ViewSettings, DefaultsAfterConstructionMatchTheGoldenDump) {
    LVDocViewHandle view(new LVDocView());
    std::string dump;
    const QLPropRef& s = view->getSettings();
    for (int32_t i = 0; i < s->getCount(); ++i)
        dump += std::string(s->getName(i).c_str()) + "=" + str(s->getValue(i)) + "\n";
    EXPECT_EQ(dump, readFile(dataFile("default_settings.txt")));
    // The colours the view draws with come from the settings: black on white.
    EXPECT_EQ(view->getTextColor(), 0x000000u);
    EXPECT_EQ(view->getBackgroundColor(), 0xFFFFFFu);
    // The mode setting says pages while the view starts in scroll mode.
    EXPECT_EQ(view->getViewMode(), DVM_SCROLL);
    EXPECT_EQ(view->getFontSize(), 24);
}

TEST(ViewDefaults, ValidValuesStayOthersBecomeTheFirstAllowed) {
    StringList8 faces;
    faces.add(LVString8("Alpha"));
    faces.add(LVString8("Verdana"));
    QLPropRef s = createPropsContainer();
    const std::pair<const char*, const char*> preset[] = {
        {"font.antialiasing.mode", "7"},
        {"qlengine.interline.space", "150"},
        {"qlengine.font.size", "25"},
        {"qlengine.page.margin.left", "9"},
        {"qlengine.page.margin.top", "130"},
        {"qlengine.page.header.font.size", "50"},
        {"qlengine.style.space.condensing.percent", "10"},
        {"qlengine.highlight.selection.color", "blue"},
        {"qlengine.highlight.bookmarks.color.comment", "#123456"},
        {"font.color.default", "0x00112233"},
        {"styles.def.align", "text-align: right"},
        {"font.face.default", "Gamma"},
        {"window.status.line", "2"},
    };
    for (auto [k, v] : preset) s->setString(k, v);
    applyViewDefaults(*s, {18, 20, 22, 24, 29, 33, 39, 44}, faces);
    const std::pair<const char*, const char*> expected[] = {
        {"font.antialiasing.mode", "2"},
        {"qlengine.interline.space", "150"},
        {"qlengine.font.size", "18"},
        {"qlengine.page.margin.left", "8"},
        {"qlengine.page.margin.top", "130"},
        {"qlengine.page.margin.right", "8"},
        {"qlengine.page.header.font.size", "32"},
        {"qlengine.style.space.condensing.percent", "25"},
        {"qlengine.highlight.selection.color", "#c0c0c0"},
        {"qlengine.highlight.bookmarks.color.comment", "#123456"},
        {"font.color.default", "0x00112233"},
        {"styles.def.align", "text-align: right"},
        // An unregistered face gives way to the first registered one.
        {"font.face.default", "Alpha"},
        {"qlengine.font.fallback.face", "Alpha"},
        {"window.status.line", "2"},
        {"window.status.clock", "0"},
    };
    for (auto [k, v] : expected) EXPECT_EQ(str(s->getStringOr(k, "(absent)")), v) << k;

    // The preferred faces win in their order; without faces the key stays
    // absent; no hyphenation list exists, so its key is never written.
    s = createPropsContainer();
    applyViewDefaults(*s, {18, 20, 22, 24, 29, 33, 39, 44}, faces);
    EXPECT_EQ(str(s->getStringOr("font.face.default", "")), "Verdana");
    EXPECT_EQ(str(s->getStringOr("qlengine.font.size", "")), "33");
    s = createPropsContainer();
    applyViewDefaults(*s, {}, StringList8());
    EXPECT_FALSE(s->hasProperty("font.face.default"));
    EXPECT_FALSE(s->hasProperty("qlengine.font.size"));
    EXPECT_FALSE(s->hasProperty("qlengine.hyphenation.directory"));
}

TEST(DefaultStyleSheet, IsTheGoldenBytes) {
    std::string golden = readFile(dataFile("default_stylesheet.css"));
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(std::string(kDefaultStyleSheet), golden);
    LVDocViewHandle view(new LVDocView());
    EXPECT_EQ(view->getStyleSheet(), golden);
    // The document gets it first, unchanged (no "$" names in it), then the
    // view's additions.
    std::string given = view->effectiveStyleSheet();
    EXPECT_EQ(given.compare(0, golden.size(), golden), 0);
    EXPECT_GT(given.size(), golden.size());
}

TEST(StyleNames, Substitution) {
    QLPropRef settings = createPropsContainer();
    settings->setString("styles.def.align", "text-align: justify");
    settings->setString("styles.title.align", "text-align: center;");
    settings->setString("styles.title.font-size", "font-size: 110%");
    settings->setString("styles.title.color.day", "color: black");
    settings->setString("styles.title.color.night", "color: white");
    settings->setString("styles.titles.x", "never");
    QLPropRef styles = settings->subProps("styles.");
    const std::pair<const char*, const char*> cases[] = {
        {"p { $def.align }", "p { text-align: justify;  }"},
        {"p { $def.align}", "p { text-align: justify; }"},
        {"p { $def.align; x: y }", "p { text-align: justify; ; x: y }"},
        {"p{$def.align", "p{text-align: justify; "},
        {"h { $title.all }", "h { text-align: center; font-size: 110%;  }"},
        {"p { $absent }", "p {  }"},
        {"p { $ }", "p {  }"},
        {"no names", "no names"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(substituteStyleNames(in, *styles), out) << in;
}

TEST_F(ViewSettings, StyleSheetNamesComeFromTheSettings) {
    LVDocViewHandle view = open("b.fb2", book(2, 10), DVM_SCROLL);
    view->setStyleSheet("p { $def.align }\n");
    EXPECT_EQ(view->effectiveStyleSheet().substr(0, 28), "p { text-align: justify;  }\n");
    view->applySetting("styles.def.align", w("text-align: center"));
    EXPECT_EQ(view->effectiveStyleSheet().substr(0, 27), "p { text-align: center;  }\n");
    EXPECT_FALSE(view->isRendered());
}

TEST_F(ViewSettings, ZoomStepsThroughTheListKeepingThePosition) {
    LVDocViewHandle view = open("b.fb2", book(3, 20), DVM_SCROLL);
    view->setScrollPosition(view->getFullHeight() / 2);
    std::string before = top(*view);
    // size before, command, size after.
    const int steps[][3] = {
        {24, DCMD_FONT_LARGER, 29},  {29, DCMD_FONT_SMALLER, 24}, {44, DCMD_FONT_LARGER, 44},
        {18, DCMD_FONT_SMALLER, 18}, {39, DCMD_FONT_LARGER, 44},  {20, DCMD_FONT_SMALLER, 18},
    };
    for (const auto& step : steps) {
        view->setFontSize(step[0]);
        view->checkRender();
        EXPECT_EQ(view->doCommand(step[1]), 1);
        EXPECT_EQ(view->getFontSize(), step[2]) << step[0];
        view->checkRender();
        EXPECT_EQ(top(*view), before) << step[0];
    }
    EXPECT_EQ(view->getSettings()->getIntOr("qlengine.font.size", 0), 18);
    // The nearest entry, ties to the earlier one.
    view->setFontSizeNearest(26);
    EXPECT_EQ(view->getFontSize(), 24);
    view->setFontSizeNearest(27);
    EXPECT_EQ(view->getFontSize(), 29);
}

TEST_F(ViewSettings, LineStepRotationAndBold) {
    LVDocViewHandle view = open("b.fb2", book(3, 20), DVM_SCROLL);
    // A line is the parameter x size x 3 / 2; parameter 0 does not move.
    for (int size : {24, 29}) {
        view->setFontSize(size);
        view->setScrollPosition(1000);
        view->doCommand(DCMD_LINE_BACK, 3);
        EXPECT_EQ(view->getScrollPosition(), 1000 - 3 * (size * 3 / 2));
        view->doCommand(DCMD_LINE_FORWARD, 2);
        EXPECT_EQ(view->getScrollPosition(), 1000 - size * 3 / 2);
        view->doCommand(DCMD_LINE_FORWARD, 0);
        EXPECT_EQ(view->getScrollPosition(), 1000 - size * 3 / 2);
    }
    // Rotation by a quarter turn (parameter 0 counts as 1), by three, and
    // set; the setting follows.
    const int rotations[][3] = {{DCMD_ROTATE_BY, 0, 1},
                                {DCMD_ROTATE_BY, 3, 0},
                                {DCMD_ROTATE_BY, 2, 2},
                                {DCMD_ROTATE_SET, 7, 3},
                                {DCMD_ROTATE_SET, 4, 0}};
    for (const auto& r : rotations) {
        EXPECT_EQ(view->doCommand(r[0], r[1]), 1);
        EXPECT_EQ(view->getRotation(), r[2]);
        EXPECT_EQ(view->getSettings()->getIntOr("window.rotate.angle", -1), r[2]);
    }
    // Bold twice restores the weight and the setting.
    view->checkRender();
    EXPECT_EQ(view->doCommand(DCMD_TOGGLE_BOLD), 1);
    EXPECT_EQ(fontWeightIncrement(), 300);
    EXPECT_EQ(view->getSettings()->getIntOr("font.face.weight.embolden", -1), 1);
    EXPECT_FALSE(view->isRendered());
    view->doCommand(DCMD_TOGGLE_BOLD);
    EXPECT_EQ(fontWeightIncrement(), 0);
    EXPECT_EQ(view->getSettings()->getIntOr("font.face.weight.embolden", -1), 0);
    // Unknown codes do nothing and return 1.
    view->checkRender();
    for (int code : {0, 99, 124, 125, 138, -1}) EXPECT_EQ(view->doCommand(code, 5), 1);
    EXPECT_TRUE(view->isRendered());
}

TEST_F(ViewSettings, ViewModeToggleAndDocumentOptions) {
    LVDocViewHandle view = open("b.fb2", book(3, 20), DVM_SCROLL);
    // The setting says pages before any toggle; the toggle writes the mode.
    EXPECT_EQ(view->getSettings()->getIntOr("qlengine.page.view.mode", -1), 1);
    view->doCommand(DCMD_TOGGLE_VIEW_MODE);
    EXPECT_EQ(view->getViewMode(), DVM_PAGES);
    view->toggleViewMode();
    EXPECT_EQ(view->getViewMode(), DVM_SCROLL);
    EXPECT_EQ(view->getSettings()->getIntOr("qlengine.page.view.mode", -1), 0);

    // code, parameter, setting, its value, document flag, flag set.
    struct Option {
        int code, param;
        const char* key;
        int value;
        uint32_t flag;
        bool on;
    };
    const Option options[] = {
        {DCMD_SET_INTERNAL_STYLES, 0, "qlengine.doc.embedded.styles.enabled", 0,
         DOC_FLAG_ENABLE_INTERNAL_STYLES, false},
        {DCMD_SET_INTERNAL_STYLES, 3, "qlengine.doc.embedded.styles.enabled", 1,
         DOC_FLAG_ENABLE_INTERNAL_STYLES, true},
        {DCMD_SET_INTERNAL_STYLES, 2, "qlengine.doc.embedded.styles.enabled", 0,
         DOC_FLAG_ENABLE_INTERNAL_STYLES, true},
        {DCMD_SET_DOC_FONTS, 0, "qlengine.doc.embedded.fonts.enabled", 0, DOC_FLAG_ENABLE_DOC_FONTS,
         false},
        {DCMD_SET_DOC_FONTS, 1, "qlengine.doc.embedded.fonts.enabled", 1, DOC_FLAG_ENABLE_DOC_FONTS,
         true},
        // A book that is not plain text changes flag and setting, no reload.
        {DCMD_TOGGLE_TEXT_FORMAT, 0, "qlengine.file.txt.preformatted", 1,
         DOC_FLAG_PREFORMATTED_TEXT, true},
        {DCMD_SET_TEXT_FORMAT, 1, "qlengine.file.txt.preformatted", 0, DOC_FLAG_PREFORMATTED_TEXT,
         false},
    };
    for (const Option& o : options) {
        SCOPED_TRACE(o.code * 10 + o.param);
        view->checkRender();
        uint64_t generation = view->getDocumentGeneration();
        EXPECT_EQ(view->doCommand(o.code, o.param), 1);
        EXPECT_EQ(view->getSettings()->getIntOr(o.key, -1), o.value);
        EXPECT_EQ(view->getDocument()->getDocFlag(o.flag), o.on);
        // The format option needs a new layout only through a reload of a
        // plain-text book; the other options lay out again.
        EXPECT_EQ(view->isRendered(), o.code == DCMD_TOGGLE_TEXT_FORMAT);
        EXPECT_EQ(view->getDocumentGeneration(), generation);
    }
}

// Counts reload requests and takes them when asked to.
class ReloadListener : public LVDocViewListener {
public:
    explicit ReloadListener(bool takes) : takes_(takes) {}
    bool OnRequestReload() override {
        ++requests;
        return takes_;
    }
    void OnLoadFileStart(const LVString16& name) override { starts.push_back(str(name)); }
    int requests = 0;
    std::vector<std::string> starts;

private:
    bool takes_;
};

TEST_F(ViewSettings, PlainTextReloadsInTheNewFormat) {
    // By file name: read again from the file, the position kept in the
    // reading history.
    LVDocViewHandle view = open("t.txt", plainText(), DVM_SCROLL);
    ASSERT_EQ(view->getDocFormat(), doc_format_txt);
    EXPECT_EQ(elements(*view, "p"), 60);
    EXPECT_EQ(elements(*view, "pre"), 0);
    view->setScrollPosition(view->getFullHeight() / 3);
    int progress = view->getProgress();
    ASSERT_GT(progress, 1000);
    uint64_t generation = view->getDocumentGeneration();
    view->doCommand(DCMD_TOGGLE_TEXT_FORMAT);
    EXPECT_EQ(view->getTextFormatOptions(), 0);
    EXPECT_GT(view->getDocumentGeneration(), generation);
    // The old position does not resolve in the new tree: the share read is
    // kept.
    EXPECT_NEAR(view->getProgress(), progress, 100);
    EXPECT_EQ(elements(*view, "pre"), 60);
    EXPECT_EQ(elements(*view, "p"), 0);
    EXPECT_TRUE(view->isRendered());
    view->doCommand(DCMD_SET_TEXT_FORMAT, 1);
    EXPECT_EQ(elements(*view, "p"), 60);

    // A listener that takes the reload: the view leaves the tree alone.
    ReloadListener takes(true);
    view->setListener(&takes);
    generation = view->getDocumentGeneration();
    view->setTextFormatOptions(false);
    EXPECT_EQ(takes.requests, 1);
    EXPECT_EQ(view->getDocumentGeneration(), generation);
    EXPECT_EQ(view->getSettings()->getIntOr("qlengine.file.txt.preformatted", -1), 1);
    view->setListener(nullptr);

    // The file is gone: the message page says so.
    ASSERT_EQ(unlink((dir_.path() + "/t.txt").c_str()), 0);
    view->setTextFormatOptions(true);
    EXPECT_FALSE(view->hasDocument());
    EXPECT_EQ(str(view->getLoadErrorMessage()),
              "Error while opening document " + dir_.path() + "/t.txt");

    // From a stream the view still holds: parsed again from it.
    ReloadListener declines(false);
    LVDocViewHandle held(new LVDocView());
    held->Resize(600, 800);
    held->setListener(&declines);
    StreamHandle stream = openFileStream(w(dir_.file("s.txt", plainText())), OpenModeRead);
    ASSERT_TRUE(held->LoadDocument(stream));
    held->checkRender();
    EXPECT_EQ(elements(*held, "p"), 60);
    held->setTextFormatOptions(false);
    EXPECT_EQ(declines.requests, 1);
    EXPECT_EQ(elements(*held, "pre"), 60);
    EXPECT_TRUE(held->isRendered());
    held->setListener(nullptr);
}

TEST_F(ViewSettings, SetAppliesTheSettingsEffect) {
    LVDocViewHandle view = open("b.fb2", book(2, 10), DVM_SCROLL);
    view->applySetting("qlengine.font.size", w("30"));
    EXPECT_EQ(view->getFontSize(), 29);
    EXPECT_EQ(view->getSettings()->getIntOr("qlengine.font.size", 0), 29);
    view->applySetting("qlengine.page.view.mode", w("1"));
    EXPECT_EQ(view->getViewMode(), DVM_PAGES);
    view->applySetting("window.rotate.angle", w("1"));
    EXPECT_EQ(view->getRotation(), 1);
    view->applySetting("font.color.default", w("0x00102030"));
    view->applySetting("background.color.default", w("#fafafa"));
    EXPECT_EQ(view->getTextColor(), 0x102030u);
    EXPECT_EQ(view->getBackgroundColor(), 0xFAFAFAu);
    view->applySetting("qlengine.page.margin.left", w("40"));
    EXPECT_EQ(view->getPageMargins().left, 40);
    view->applySetting("window.status.title", w("0"));
    EXPECT_EQ(view->getSettings()->getIntOr("window.status.title", -1), 0);
}

}  // namespace
