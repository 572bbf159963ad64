// Stylesheet costs: compiling a 1,000-rule stylesheet, styling every element
// of a 100,000-element tree with it (the default stylesheet before it), the
// deep copy a document fragment's push makes, and a converter-style book
// (thousands of class-only rules, one class per paragraph) styled whole
// through the view's path: its head stylesheet read and every element
// styled.
//
// Counters: rules_per_s (compile), ns_per_element (match and apply, per
// element), chains (copied per push).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "dom/ldomdocument.h"
#include "dom/writer.h"
#include "graphics/font_manager.h"
#include "layout/css_stylesheet.h"
#include "layout/default_stylesheet.h"
#include "layout/doc_styles.h"
#include "layout/render_styles.h"
#include "streams/memstream.h"
#include "view/lvdocview.h"

namespace {

// The tree stops growing once this many elements have been written, so the last section can be cut
// short.
constexpr int kRules = 1000;
constexpr int kElements = 100000;

// A fixed-seed linear congruential generator, so every run builds the same stylesheet and the same
// tree and timings stay comparable across runs.
struct Rng {
    uint32_t state = 2024;
    // Returns the high bits of the new state (from bit 16 up) reduced modulo n, giving a value in
    // 0 to n-1; n must not be zero.
    uint32_t next(uint32_t n) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % n;
    }
};

const char* const kElementNames[] = {"p",  "div",     "span",  "a",     "em", "strong",
                                     "h1", "section", "title", "li",    "ul", "td",
                                     "tr", "table",   "cite",  "image", "b",  "blockquote"};
// Counts the names from the array itself, so adding a name widens the random pick with no other
// change.
constexpr uint32_t kElementNameCount = sizeof kElementNames / sizeof kElementNames[0];

const char* const kDecls[] = {
    "color: #336699",     "text-align: justify",
    "margin: 0.5em 1em",  "font-size: 120%",
    "font-weight: bold",  "font-family: \"Georgia\", Times New Roman, serif",
    "text-indent: 1.5em", "page-break-before: always",
    "padding-left: 4px",  "display: block",
    "line-height: 1.3em", "vertical-align: super",
};
constexpr uint32_t kDeclCount = sizeof kDecls / sizeof kDecls[0];

// A book-like stylesheet: element, class, id and attribute selectors with
// the three combinators, 1 to 4 declarations per rule.
std::string makeStyleSheet() {
    Rng rng;
    std::string css;
    // All three picks are drawn before the switch, even when the chosen form ignores some of them,
    // so the random sequence advances the same way whatever form is picked.
    for (int i = 0; i < kRules; ++i) {
        std::string el = kElementNames[rng.next(kElementNameCount)];
        std::string parent = kElementNames[rng.next(kElementNameCount)];
        std::string cls = "c" + std::to_string(rng.next(50));
        // Eight outcomes: case 7 falls to the default, the attribute selector, which matches only
        // sections whose lang starts with en.
        switch (rng.next(8)) {
            case 0:
                css += el;
                break;
            case 1:
                css += el + "." + cls;
                break;
            case 2:
                css += "." + cls;
                break;
            case 3:
                css += parent + " " + el;
                break;
            case 4:
                css += parent + " > " + el + "." + cls;
                break;
            case 5:
                css += el + " + " + el;
                break;
            case 6:
                css += "#id" + std::to_string(rng.next(500));
                break;
            default:
                css += parent + "[lang|=\"en\"] " + el;
                break;
        }
        css += " { ";
        // 1 + next(4) gives 1 to 4 declarations, each drawn independently, so one rule may repeat
        // a declaration.
        uint32_t n = 1 + rng.next(4);
        for (uint32_t k = 0; k < n; ++k) {
            css += kDecls[rng.next(kDeclCount)];
            css += "; ";
        }
        css += "}\n";
    }
    return css;
}

// Built once on first use and shared by every benchmark, so generating the text is never timed.
const std::string& styleSheetText() {
    static const std::string text = makeStyleSheet();
    return text;
}

// body > sections > (title > p, then paragraphs with inline children),
// about kElements elements, with classes, ids and lang attributes.
Ref<ldomDocument> makeTree() {
    Ref<ldomDocument> doc = ldomDocument::create();
    Rng rng;
    ldomDocumentWriter w(doc.get());
    w.OnStart(nullptr);
    auto open = [&](const char* name) {
        LVString16 n(name);
        w.OnTagOpen(u"", n.c_str());
    };
    auto close = [&](const char* name) {
        LVString16 n(name);
        w.OnTagClose(u"", n.c_str());
    };
    auto attr = [&](const char16_t* name, const std::string& value) {
        LVString16 v(value.c_str());
        w.OnAttribute(u"", name, v.c_str());
    };
    open("body");
    w.OnTagBody();
    // Starts at 1 for body; each section adds 3 (section, title, p) and each paragraph adds 2, so
    // a full section of 30 paragraphs adds 63 elements.
    int count = 1;
    int id = 0;
    while (count < kElements) {
        open("section");
        // About half the sections get en-GB, which the generated lang rules can match, and the
        // rest get ru, which they cannot.
        attr(u"lang", rng.next(2) ? "en-GB" : "ru");
        w.OnTagBody();
        open("title");
        w.OnTagBody();
        open("p");
        w.OnTagBody();
        w.OnText(u"Title", 5, 0);
        close("p");
        close("title");
        count += 3;
        for (int k = 0; k < 30 && count < kElements; ++k) {
            open(rng.next(4) ? "p" : "div");
            // Classes c0 to c49 and ids id0 to id499 match the ranges makeStyleSheet draws from,
            // so class and id rules find targets.
            attr(u"class", "c" + std::to_string(rng.next(50)));
            if (rng.next(10) == 0) attr(u"id", "id" + std::to_string(id++ % 500));
            w.OnTagBody();
            // The length argument is the character count of the literal: 10 for the text here, 5
            // and 4 for the other two.
            w.OnText(u"Some text ", 10, 0);
            open(rng.next(2) ? "em" : "a");
            w.OnTagBody();
            w.OnText(u"word", 4, 0);
            close("em");
            close("a");
            count += 2;
            close("p");
            close("div");
        }
        close("section");
    }
    close("body");
    w.OnStop();
    return doc;
}

void BM_CompileStyleSheet(benchmark::State& state) {
    Ref<ldomDocument> doc = ldomDocument::create();
    const std::string& css = styleSheetText();
    int64_t chains = 0;
    // A new sheet each iteration, so every iteration compiles all the rules from scratch.
    for (auto _ : state) {
        LVCssStyleSheet sheet(doc.get());
        sheet.parse(css.c_str());
        chains = sheet.chainCount();
        benchmark::DoNotOptimize(sheet.getHash());
    }
    // An invariant rate multiplies 1000 by the iteration count and divides by the time; at 2 ms
    // per iteration it reports 500,000 rules per second.
    state.counters["rules_per_s"] = benchmark::Counter(
        static_cast<double>(kRules), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["chains"] = static_cast<double>(chains);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(css.size()));
}
BENCHMARK(BM_CompileStyleSheet)->Unit(benchmark::kMicrosecond);

void BM_StyleEveryElement(benchmark::State& state) {
    Ref<ldomDocument> doc = makeTree();
    // Argument 0 styles with the default stylesheet alone; argument 1 parses the generated sheet
    // into the same sheet after it, adding 1,000 rules.
    LVCssStyleSheet sheet(doc.get());
    sheet.parse(kDefaultStyleSheet);
    if (state.range(0)) sheet.parse(styleSheetText().c_str());
    int64_t elements = 0;
    int64_t applied = 0;
    for (auto _ : state) {
        // Both counts restart each iteration, so the counters report one pass over the tree rather
        // than a total.
        elements = 0;
        applied = 0;
        doc->getRootNode()->visitElements([&](ldomNode* node) {
            // A fresh style per element, so declarations from one element never carry over to the
            // next.
            LVComputedStyle style;
            sheet.forEachMatch(node, [&](const LVCssSelectorChain& chain) {
                if (chain.decl) chain.decl->apply(style);
                ++applied;
            });
            benchmark::DoNotOptimize(style.color.value);
            ++elements;
        });
    }
    state.counters["elements"] = static_cast<double>(elements);
    state.counters["rules_applied_per_element"] =
        static_cast<double>(applied) / static_cast<double>(elements);
    // With kInvert the rate becomes time / (iterations × elements × 1e-9): 100,000 elements in 50
    // ms per pass gives 0.05 / 1e-4 = 500 ns per element.
    state.counters["ns_per_element"] = benchmark::Counter(
        static_cast<double>(elements) * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StyleEveryElement)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PushPopStyleSheet(benchmark::State& state) {
    Ref<ldomDocument> doc = ldomDocument::create();
    LVDocStyles& styles = installDocStyles(doc.get());
    styles.setStyleSheetText(kDefaultStyleSheet, true);
    styles.setStyleSheetText(styleSheetText().c_str(), false);
    // Each push is undone by its pop, so the stack depth stays the same and every iteration does
    // the same work.
    for (auto _ : state) {
        styles.pushStyleSheet();
        styles.popStyleSheet();
    }
    state.counters["chains"] = static_cast<double>(styles.styleSheet().chainCount());
}
BENCHMARK(BM_PushPopStyleSheet)->Unit(benchmark::kMicrosecond);

// A book of `paragraphs` paragraphs whose head style element holds `rules`
// class-only rules (.c0 ... .cN), each paragraph of one of those classes.
std::string classRuleBook(int rules, int paragraphs) {
    std::string s = "<html><head><title>c</title><style>\n";
    // Rule i sets margin-left to i % 9 px, so the values cycle from 0 to 8; rules must be above
    // zero, since paragraphs pick their class with i % rules.
    for (int i = 0; i < rules; ++i)
        s += ".c" + std::to_string(i) + " { margin-left: " + std::to_string(i % 9) + "px }\n";
    s += "</style></head><body>\n";
    for (int i = 0; i < paragraphs; ++i)
        s += "<p class=\"c" + std::to_string(i % rules) + "\">Word " + std::to_string(i) + "</p>\n";
    s += "</body></html>\n";
    return s;
}

void startFonts() {
    // Runs once per process through the static initializer, whatever number of iterations or
    // benchmarks call it.
    static bool started = [] {
        createFontManager(LVString8(VELLUMO_FONT_DIR));
        registerFontFolder(LVString8(VELLUMO_FONT_DIR), false);
        fontManager()->setHinting(0);
        fontManager()->setFallbackFace(defaultFontFace());
        return true;
    }();
    (void)started;
}

// Loading is outside the timing; the stylesheet's compilation and the
// styling of every element are inside.
void BM_ClassRuleBook(benchmark::State& state) {
    startFonts();
    const std::string text =
        classRuleBook(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    // One 24-pixel, weight-400 sans-serif font is found once and passed to every iteration's
    // layout settings.
    LVFontRef font = fontManager()->findFont(24, 400, 0, FontFamilySansSerif, defaultFontFace());
    for (auto _ : state) {
        state.PauseTiming();
        LVDocViewHandle view(new LVDocView());
        bool ok = view->LoadDocument(StreamHandle(
            createMemoryStream(text.data(), static_cast<lvsize_t>(text.size()), false).get()));
        ldomDocument* doc = view->getDocument();
        if (!ok || !doc) return state.SkipWithError("the book does not load");
        // Reapplies the default stylesheet to the loaded document outside the timing, so only
        // setRenderProps and styleDocument are measured.
        installDocStyles(doc).setStyleSheetText(kDefaultStyleSheet, true);
        state.ResumeTiming();
        setRenderProps(doc, 600, 800, false, 0, font, 100, view->getSettings());
        styleDocument(doc);
        state.PauseTiming();
        // The view is dropped while the timer is paused, so tearing the document down is not
        // measured.
        view = LVDocViewHandle();
        state.ResumeTiming();
    }
    state.counters["rules"] = static_cast<double>(state.range(0));
    state.counters["paragraphs"] = static_cast<double>(state.range(1));
}
// With 30,000 rules and 20,000 paragraphs, classes c0 to c19999 are used and 10,000 rules match
// nothing; with 3,000 rules and 100,000 paragraphs each class is used about 33 times.
BENCHMARK(BM_ClassRuleBook)
    ->Args({30000, 20000})
    ->Args({3000, 100000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
