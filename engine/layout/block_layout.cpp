// Block layout: boxes, paragraphs, the lines handed to the page splitter,
// the render entry and drawing.
#include "layout/block_layout.h"

#include <algorithm>
#include <vector>

#include "dom/ldomdocument.h"
#include "dom/ldomnode.h"
#include "foundation/coroutine.h"
#include "foundation/log.h"
#include "foundation/serialbuf.h"
#include "foundation/timelimit.h"
#include "layout/final_block.h"
#include "layout/layout_state.h"
#include "layout/list_markers.h"
#include "layout/render_cache.h"
#include "layout/render_styles.h"
#include "layout/table_layout.h"

// ---- shared helpers ---------------------------------------------------------

LVLayoutState* layoutStateOf(ldomDocument* doc, bool create) {
    if (!doc) return nullptr;
    LVDocStyleTables* t = create ? &installStyleTables(doc) : getStyleTables(doc);
    if (!t) return nullptr;
    if (!t->layoutState) {
        if (!create) return nullptr;
        t->layoutState = std::make_shared<LVLayoutState>();
    }
    return static_cast<LVLayoutState*>(t->layoutState.get());
}

ldomNode* linkElementOf(const ldomNode* text) {
    ldomNode* p = text ? text->getParentNode() : nullptr;
    for (int depth = 0; p && depth < 4; ++depth, p = p->getParentNode()) {
        if (p->getNodeId() == ElemA) return p;
        int m = p->getRenderMethod();
        if (m != rm_inline && m != rm_runin) return nullptr;
    }
    return nullptr;
}

uint64_t& drawDocumentVisits() {
    static uint64_t visits = 0;
    return visits;
}

int32_t elementFontPx(const ldomNode* element) {
    if (LVComputedStyle* s = elementStyle(element))
        if (s->font_size.type == css_val_px && s->font_size.value > 0) return s->font_size.value;
    if (LVFont* f = elementFont(element)) return f->size();
    return 16;
}

namespace {

uint8_t breakFlag(css_page_break_t v) {
    switch (v) {
        case css_pb_avoid:
            return SplitAvoid;
        case css_pb_always:
        case css_pb_left:
        case css_pb_right:
            return SplitAlways;
        default:
            return SplitAuto;
    }
}

LVBreakFlags ownBreakFlags(const ldomNode* el) {
    LVBreakFlags f;
    if (LVComputedStyle* s = elementStyle(el)) {
        f.before = breakFlag(s->page_break_before);
        f.after = breakFlag(s->page_break_after);
        f.inside = breakFlag(s->page_break_inside);
    }
    return f;
}

struct Spacing {
    int32_t ml = 0, mr = 0, mt = 0, mb = 0;
    int32_t pl = 0, pr = 0, pt = 0, pb = 0;
};

// Margins and paddings of an element in a container of width: percentages
// of the width, ems of the element's font. Vertical margins below zero are
// taken as zero (boxes never overlap, so no line is hidden under another or
// dropped by the splitter); paddings are never negative.
Spacing spacingOf(const ldomNode* el, int32_t width) {
    Spacing sp;
    LVComputedStyle* s = elementStyle(el);
    if (!s) return sp;
    int32_t em = elementFontPx(el);
    auto px = [&](const LVCssValue& v, int32_t lo) {
        return clamp32(lengthToPixels(v, width, em), lo, kMaxBoxSpacing);
    };
    sp.ml = px(s->margin[css_side_left], -kMaxBoxSpacing);
    sp.mr = px(s->margin[css_side_right], -kMaxBoxSpacing);
    sp.mt = px(s->margin[css_side_top], 0);
    sp.mb = px(s->margin[css_side_bottom], 0);
    sp.pl = px(s->padding[css_side_left], 0);
    sp.pr = px(s->padding[css_side_right], 0);
    sp.pt = px(s->padding[css_side_top], 0);
    sp.pb = px(s->padding[css_side_bottom], 0);
    return sp;
}

// How far a paragraph with a negative text-indent reaches left of its
// content box: the indent, at most room.
int32_t outdentOf(const ldomNode* el, int32_t width, int32_t room) {
    LVComputedStyle* s = elementStyle(el);
    if (!s || room <= 0 || s->text_indent.value >= 0) return 0;
    int32_t px = lengthToPixels(s->text_indent, width, elementFontPx(el));
    if (px >= 0) return 0;
    return std::min(clamp32(-int64_t(px), 0, kMaxBoxSpacing), room);
}

// The element's style gives it a background colour (whether the reading
// theme draws it or not: the pages stay the same under every theme).
bool drawsBackground(const ldomNode* el) {
    LVComputedStyle* s = elementStyle(el);
    return s && s->background_color.type == css_val_color;
}

int32_t heightValue(const ldomNode* el) {
    LVComputedStyle* s = elementStyle(el);
    if (!s) return 0;
    int32_t em = elementFontPx(el);
    return clamp32(lengthToPixels(s->height, em, em), 0, kMaxStripY);
}

bool footnotesEnabled(ldomDocument* doc) {
    return doc && doc->getDocFlag(DOC_FLAG_ENABLE_FOOTNOTES);
}

// A section with an id inside a body named "notes" or "comments", or a
// note of an HTML book moved there (an element whose type says it is a note,
// moveNotesOutOfText).
bool footnoteId(ldomNode* el, LVString16& id) {
    static const char* const kNote[] = {"footnote", "endnote", "rearnote", "note", nullptr};
    if (el->getNodeId() != ElemSection && !hasTypeWord(el, kNote)) return false;
    id = el->getAttributeValue(AttrId);
    if (id.empty()) return false;
    for (ldomNode* p = el->getParentNode(); p; p = p->getParentNode()) {
        if (p->getNodeId() != ElemBody) continue;
        LVString16 name = p->getAttributeValue(AttrName);
        return name == LVString16("notes") || name == LVString16("comments");
    }
    return false;
}

// Reports the note links of one formatted line to the last line added.
void reportLineLinks(LVPageSplitContext& ctx, const LVTextBlock& block, const LVTextLine& l) {
    const std::vector<LVTextWord>& words = block.words();
    const std::vector<LVTextSource>& sources = block.sources();
    int32_t last = static_cast<int32_t>(
        std::min<int64_t>(int64_t(l.firstWord) + l.wordCount, static_cast<int64_t>(words.size())));
    for (int32_t w = std::max(0, l.firstWord); w < last; ++w) {
        if (!(words[w].flags & WordLinkStart)) continue;
        int32_t si = words[w].source;
        if (si < 0 || static_cast<size_t>(si) >= sources.size()) continue;
        ldomNode* a = linkElementOf(sources[si].node);
        if (!a) continue;
        static const char* const kNoteRef[] = {"noteref", nullptr};
        if (a->getAttributeValue(AttrType) != LVString16("note") && !hasTypeWord(a, kNoteRef))
            continue;
        LVString16 href = a->getAttributeValue(AttrHref);
        if (href.length() > 1 && href[0] == '#') ctx.addLink(href.substr(1));
    }
}

// Reports the lines of a formatted paragraph whose top-left corner lies at
// document y top, with its note links.
void reportLines(LVPageSplitContext& ctx, const LVTextBlock& block, int32_t top,
                 const LVBreakFlags& bf, bool links) {
    const std::vector<LVTextLine>& lines = block.lines();
    size_t n = lines.size();
    for (size_t i = 0; i < n; ++i) {
        const LVTextLine& l = lines[i];
        int32_t start = clamp32(int64_t(top) + l.y, 0, kMaxStripY);
        int32_t end = clamp32(int64_t(start) + l.height, start, kMaxStripY);
        uint32_t before = i == 0 ? bf.before : bf.inside;
        uint32_t after = i + 1 == n ? bf.after : bf.inside;
        ctx.addLine(start, end, splitFlags(before, after));
        if (links) reportLineLinks(ctx, block, l);
    }
}

// The final block of element at inner width, with the paddings as its
// origin inside the box.
int32_t formatFinal(ldomNode* el, int32_t innerWidth, int32_t originX, int32_t originY,
                    const LVTextBlock** out) {
    int32_t h = layoutFinalBlock(el, innerWidth, out);
    if (LVLayoutState* st = layoutStateOf(el->getDocument(), false)) {
        auto it = st->blocks.find(el->getDataIndex());
        if (it != st->blocks.end()) {
            it->second.originX = originX;
            it->second.originY = originY;
        }
    }
    return h;
}

// One block-like element whose children are being laid out.
struct Box {
    ldomNode* el;
    int next;
    int32_t relX, relY;  // box position in the parent's box
    int32_t absX, absY;  // box position in the document
    int32_t startY;      // where its top margin starts in the parent's box
    int32_t width;
    int32_t innerWidth;
    Spacing sp;
    int64_t contentY;  // the bottom of the children so far inside the box
    int32_t pending;   // the bottom margin of the last child, not yet in contentY
    LVBreakFlags bf;
    bool allSmall;       // every child so far was at most 5 px high
    int lastChild;       // index of the last laid-out child element
    bool enteredNote;    // this element is a footnote body
    bool inNote;         // inside a footnote body
    size_t linesBefore;  // lines the page splitter had when the box opened
    bool draws;          // a background is drawn under the box (its own or one around it)
};

}  // namespace

// A block walk in progress: the boxes open on the way down to where it is.
struct LVBlockWalk {
    std::vector<Box> stack;
    size_t openFrom = 0;
    int64_t result = 0;
    bool started = false;
    // Text bytes of the paragraphs and tables placed so far.
    int64_t doneBytes = 0;
    // The document y down to which content was laid out.
    int64_t frontier() const {
        if (stack.empty()) return result;
        const Box& b = stack.back();
        return int64_t(b.absY) + b.contentY;
    }
};

namespace {

int lastLaidOutChild(ldomNode* el) {
    for (int i = el->getChildCount() - 1; i >= 0; --i) {
        ldomNode* c = el->getChildNode(i);
        if (c && c->isElement() && c->getRenderMethod() != rm_invisible) return i;
    }
    return -1;
}

// The bytes of text shown below el (hidden elements, such as the pictures
// a FictionBook keeps as text, left out).
int64_t textBytesUnder(ldomNode* el) {
    int64_t n = 0;
    std::vector<std::pair<ldomNode*, int>> stack{{el, 0}};
    while (!stack.empty()) {
        auto& [node, i] = stack.back();
        if (i >= node->getChildCount()) {
            stack.pop_back();
            continue;
        }
        ldomNode* c = node->getChildNode(i++);
        if (!c) continue;
        if (c->isText()) {
            const char* data = nullptr;
            uint32_t length = 0;
            if (c->getTextBytes(data, length)) n += length;
        } else if (c->getRenderMethod() != rm_invisible) {
            stack.emplace_back(c, 0);
        }
    }
    return n;
}

// Boxes whose top margin may collapse with their first child's are looked
// through this many levels at most.
constexpr size_t kMaxCollapseDepth = 64;

}  // namespace

// Lays el out at (x, y) of its parent's box, whose document position is
// (parentAbsX, parentAbsY). Iterative over nested blocks; tables call back
// in for their block cells (bounded by kMaxTableDepth).
//
// Vertical margins collapse as in CSS: two adjacent blocks are apart by the
// larger of the margins between them, a box without top padding shares its
// top margin with its first child's (and without bottom padding or a height
// of its own, its bottom margin with its last child's), and an empty box's
// margins collapse through it. The boxes still waiting for their first
// content (no top padding, nothing laid out in them yet) are the top of the
// stack from openFrom on: a first child's margin moves the highest of them
// down instead of opening a gap inside.
//
// The walk may stop before its end (walk.started stays true, walk.stack
// holds the open boxes): once the content reaches document y stopY or limit
// expires, the open boxes get the height of what they hold so far and the
// walk returns false; called again with the same walk it goes on where it
// stopped. True when el is laid out to its end (walk.result: its height).
static bool walkBlocks(LVPageSplitContext& ctx, LVBlockWalk& walk, ldomNode* root, int32_t x,
                       int32_t y, int32_t width, int32_t parentAbsX, int32_t parentAbsY,
                       LVBreakFlags rootFlags, bool rootInNote, int32_t stopY,
                       const TimeLimit* limit) {
    if (!root) return true;
    if (!root->isElement()) {
        LOG_ERROR("Attempting to render Text node");
        return true;
    }
    ldomDocument* doc = root->getDocument();
    LVLayoutState* state = layoutStateOf(doc);
    bool pageList = ctx.hasPageList();
    bool notes = pageList && footnotesEnabled(doc);
    std::vector<Box>& stack = walk.stack;
    size_t& openFrom = walk.openFrom;  // == stack.size(): no box is waiting
    int64_t& result = walk.result;

    // The margin above a child: collapsed with the one pending below its
    // previous sibling, or taken into the waiting boxes above it (which move
    // down when it is the larger); returns what stays inside the parent.
    auto marginAbove = [&](int32_t mt, int32_t pending) -> int32_t {
        int32_t m = std::max(mt, pending);
        if (openFrom >= stack.size()) return m;
        Box& top = stack[openFrom];
        int32_t have = top.relY - top.startY;
        if (m > have) {
            int32_t delta = m - have;
            for (size_t k = openFrom; k < stack.size(); ++k) {
                if (k == openFrom)
                    top.relY = clamp32(int64_t(top.relY) + delta, -kMaxStripY, kMaxStripY);
                stack[k].absY = clamp32(int64_t(stack[k].absY) + delta, -kMaxStripY, kMaxStripY);
            }
            top.el->setRenderData(RenderRect{top.relX, top.width, top.relY, 0});
        }
        return 0;
    };

    // Asks for a page break before the next line when an element that
    // breaks the page before or after itself gave no line (an empty block
    // such as a Mobipocket page break).
    auto breakIfEmpty = [&](const LVBreakFlags& bf, size_t linesBefore) {
        if (!pageList || ctx.lineCount() != linesBefore) return;
        if (bf.before == SplitAlways || bf.after == SplitAlways) ctx.breakBeforeNextLine();
    };

    // A box laid out to its end tells the page splitter where it ends, with
    // or without lines in it: one that draws a background is on the pages
    // down to its bottom, the room of one that draws nothing is space.
    auto coverBox = [&](int32_t top, int64_t height, const LVBreakFlags& bf, size_t linesBefore,
                        bool draws) {
        if (!pageList || height <= 0) return;
        int32_t bottom = clamp32(int64_t(top) + height, top, kMaxStripY);
        ctx.addBox(top, bottom, splitFlags(bf.before, bf.after), linesBefore, draws);
    };

    // Places one element at the content y py of its parent with the margin
    // pending there; either it is done (used: the room it takes below py,
    // pendingOut: its bottom margin, not yet taken) or a Box was pushed for
    // its children.
    auto place = [&](ldomNode* el, int32_t px, int32_t py, int32_t pending, int32_t cw, int32_t pax,
                     int32_t pay, const LVBreakFlags& bf, bool inNote, int64_t& used,
                     int32_t& pendingOut) -> bool {
        used = 0;
        pendingOut = pending;
        int m = el->getRenderMethod();
        cw = std::max<int32_t>(cw, 1);
        if (m == rm_invisible || m == rm_table_column || m == rm_table_column_group) {
            el->setRenderData(RenderRect{px, cw, py, 0});
            return false;
        }
        if (m == rm_inline || m == rm_runin) {
            LOG_WARN("inline element %s in a block box skipped",
                     encodeUtf8(el->getNodeName()).c_str());
            el->setRenderData(RenderRect{px, cw, py, 0});
            return false;
        }
        Spacing sp = spacingOf(el, cw);
        bool isRoot = stack.empty() && el == root;
        size_t linesBefore = ctx.lineCount();
        int32_t above = isRoot ? sp.mt : marginAbove(sp.mt, pending);
        int32_t boxX = clamp32(int64_t(px) + std::max(sp.ml, 0), -kMaxStripY, kMaxStripY);
        int32_t boxW = clamp32(int64_t(cw) - sp.ml - sp.mr, 1, kMaxStripY);
        int32_t boxY = clamp32(int64_t(py) + above, -kMaxStripY, kMaxStripY);
        int32_t inner = clamp32(int64_t(boxW) - sp.pl - sp.pr, 1, kMaxStripY);
        // The parent's position may have moved with the margin.
        if (!stack.empty()) pay = stack.back().absY;
        int32_t absX = clamp32(int64_t(pax) + boxX, -kMaxStripY, kMaxStripY);
        int32_t absY = clamp32(int64_t(pay) + boxY, -kMaxStripY, kMaxStripY);
        LVString16 noteId;
        bool enters = notes && !inNote && footnoteId(el, noteId);
        bool draws = pageList && ((!stack.empty() && stack.back().draws) || drawsBackground(el));
        // A leaf of height h: done; an empty one lets its margins collapse
        // through it.
        auto leafDone = [&](int64_t h) {
            if (h <= 0 && !isRoot) {
                if (openFrom >= stack.size()) {
                    // Its top and bottom margins join the one pending here.
                    used = 0;
                    pendingOut = std::max({pending, sp.mt, sp.mb});
                } else {
                    marginAbove(sp.mb, 0);
                    used = 0;
                    pendingOut = 0;
                }
                breakIfEmpty(bf, linesBefore);
                return;
            }
            coverBox(absY, h, bf, linesBefore, draws);
            openFrom = stack.size();
            used = int64_t(above) + h;
            pendingOut = sp.mb;
        };
        if (m == rm_mixed) {
            el->setRenderData(RenderRect{boxX, boxW, boxY, 0});
            leafDone(0);
            return false;
        }
        if (isFinalMethod(m)) {
            const LVTextBlock* block = nullptr;
            // A negative first-line indent pulls the first line out into the
            // paragraph's own left margin and padding, as CSS does (hanging
            // verse and lists: margin-left 2em, text-indent -2em); without
            // such room the later lines are indented instead.
            int32_t out = m == rm_final ? outdentOf(el, inner, std::max(sp.ml, 0) + sp.pl) : 0;
            int32_t h = formatFinal(el, inner + out, sp.pl - out, sp.pt, &block);
            int64_t height = int64_t(sp.pt) + h + sp.pb;
            height = std::min<int64_t>(height, kMaxStripY);
            el->setRenderData(RenderRect{boxX, boxW, boxY, static_cast<int32_t>(height)});
            if (pageList && block) {
                if (enters) ctx.enterFootNote(noteId);
                reportLines(ctx, *block, absY + sp.pt, bf, notes && !inNote && !enters);
                if (enters) ctx.leaveFootNote();
            }
            ctx.updateProgress(1);
            if (pageList) walk.doneBytes += textBytesUnder(el);
            leafDone(height);
            return false;
        }
        if (m == rm_table && state->tableDepth < kMaxTableDepth) {
            el->setRenderData(RenderRect{boxX, boxW, boxY, 0});
            if (enters) ctx.enterFootNote(noteId);
            ++state->tableDepth;
            int32_t h = layoutTable(ctx, el, absY, boxW, bf);
            --state->tableDepth;
            if (enters) ctx.leaveFootNote();
            if (pageList) walk.doneBytes += textBytesUnder(el);
            int64_t height = std::max<int64_t>(h, heightValue(el));
            height = std::min<int64_t>(height, kMaxStripY);
            el->setRenderData(RenderRect{boxX, boxW, boxY, static_cast<int32_t>(height)});
            leafDone(height);
            return false;
        }
        if (m != rm_table && !isContainerMethod(m)) {
            LOG_ERROR("Unsupported render method %d", m);
            el->setRenderData(RenderRect{px, cw, py, 0});
            return false;
        }
        // The box is stored now, so that what is below it finds its place.
        el->setRenderData(RenderRect{boxX, boxW, boxY, 0});
        if (enters) ctx.enterFootNote(noteId);
        // Without top padding the box waits for its first child's margin.
        bool waits = !isRoot && sp.pt == 0 &&
                     stack.size() - std::min(openFrom, stack.size()) < kMaxCollapseDepth;
        if (!waits)
            openFrom = stack.size() + 1;
        else if (openFrom >= stack.size())
            openFrom = stack.size();
        stack.push_back(Box{el, 0, boxX, boxY, absX, absY, py, boxW, inner, sp, sp.pt, 0, bf, true,
                            lastLaidOutChild(el), enters, inNote || enters, linesBefore, draws});
        return true;
    };

    // Adds a finished child to the box on top of the stack (or to the
    // result when the stack is empty): used is the room it took below the
    // content so far, pendingOut its bottom margin.
    auto account = [&](int64_t used, int32_t pendingOut) {
        if (stack.empty()) {
            result = used + pendingOut;
            return;
        }
        Box& b = stack.back();
        b.contentY = std::min<int64_t>(b.contentY + used, kMaxStripY);
        b.pending = pendingOut;
        if (used > 5) b.allSmall = false;
    };

    if (!walk.started) {
        walk.started = true;
        int64_t used = 0;
        int32_t pendingOut = 0;
        if (!place(root, x, y, 0, width, parentAbsX, parentAbsY, rootFlags, rootInNote, used,
                   pendingOut)) {
            result = used + pendingOut;
            return true;
        }
    }
    bool bounded = limit || stopY < kMaxStripY;
    while (!stack.empty()) {
        if (bounded && (walk.frontier() >= stopY || (limit && limit->expired()))) {
            // The boxes still open reach down to what was laid out in them
            // so far.
            int64_t bottom = walk.frontier();
            for (const Box& open : stack) {
                int64_t h = std::max<int64_t>(open.contentY, bottom - open.absY);
                open.el->setRenderData(
                    RenderRect{open.relX, open.width, open.relY, clamp32(h, 0, kMaxStripY)});
            }
            return false;
        }
        Box& b = stack.back();
        if (b.next >= b.el->getChildCount()) {
            Box done = b;
            stack.pop_back();
            bool wasWaiting = openFrom <= stack.size();
            if (openFrom > stack.size()) openFrom = stack.size();
            int32_t explicitHeight = heightValue(done.el);
            bool isRoot = stack.empty();
            // Without bottom padding or a height of its own, the last
            // child's bottom margin passes to the box's.
            bool passDown = !isRoot && done.sp.pb == 0 && explicitHeight == 0;
            int64_t content = done.contentY + (passDown ? 0 : done.pending);
            int64_t height = std::max<int64_t>(content, explicitHeight) + done.sp.pb;
            height = std::min<int64_t>(height, kMaxStripY);
            done.el->setRenderData(
                RenderRect{done.relX, done.width, done.relY, static_cast<int32_t>(height)});
            if (done.enteredNote) ctx.leaveFootNote();
            int32_t mb = passDown ? std::max(done.sp.mb, done.pending) : done.sp.mb;
            if (height <= 0 && !isRoot) {
                // Empty: its margins collapse through it.
                breakIfEmpty(done.bf, done.linesBefore);
                if (wasWaiting && openFrom < stack.size()) {
                    marginAbove(mb, 0);
                    account(0, 0);
                } else {
                    account(0, std::max<int32_t>(done.relY - done.startY, mb));
                }
                continue;
            }
            coverBox(done.absY, height, done.bf, done.linesBefore, done.draws);
            breakIfEmpty(done.bf, done.linesBefore);
            if (!isRoot) openFrom = stack.size();
            account(int64_t(done.relY) - done.startY + height, mb);
            continue;
        }
        int index = b.next++;
        ldomNode* child = b.el->getChildNode(index);
        if (!child) continue;
        if (child->isText()) {
            LVString16 t = child->getText();
            bool blank = true;
            for (int32_t i = 0; i < t.length() && blank; ++i)
                blank = t[i] == ' ' || t[i] == '\t' || t[i] == '\r' || t[i] == '\n';
            if (!blank) LOG_WARN("text node in a block box skipped");
            continue;
        }
        LVBreakFlags own = ownBreakFlags(child);
        LVBreakFlags bf;
        if (pageList) {
            bf.before = own.before ? own.before : (b.allSmall ? b.bf.before : 0);
            bf.after = own.after ? own.after : (index == b.lastChild ? b.bf.after : 0);
            bf.inside = own.inside ? own.inside : b.bf.inside;
        }
        int32_t cy = static_cast<int32_t>(b.contentY);
        int32_t absX = b.absX, absY = b.absY, inner = b.innerWidth, pl = b.sp.pl;
        int32_t pending = b.pending;
        bool inNote = b.inNote;
        int64_t childUsed = 0;
        int32_t childPending = 0;
        if (!place(child, pl, cy, pending, inner, absX, absY, bf, inNote, childUsed, childPending))
            account(childUsed, childPending);
    }
    return true;
}

static int layoutElementAt(LVPageSplitContext& ctx, ldomNode* root, int32_t x, int32_t y,
                           int32_t width, int32_t parentAbsX, int32_t parentAbsY,
                           LVBreakFlags rootFlags, bool rootInNote) {
    LVBlockWalk walk;
    walkBlocks(ctx, walk, root, x, y, width, parentAbsX, parentAbsY, rootFlags, rootInNote,
               kMaxStripY, nullptr);
    return static_cast<int>(std::min<int64_t>(walk.result, kMaxStripY));
}

int layoutBlockElement(LVPageSplitContext& context, ldomNode* element, int x, int y, int width) {
    if (!element) return 0;
    if (!element->isElement()) {
        LOG_ERROR("Attempting to render Text node");
        return 0;
    }
    int32_t pax = 0, pay = 0;
    LVBreakFlags bf;
    bool inNote = false;
    if (ldomNode* parent = element->getParentNode()) {
        RenderRect pr;
        parent->getAbsRect(pr);
        pax = pr.x;
        pay = pr.y;
    }
    if (context.hasPageList()) {
        bf = ownBreakFlags(element);
        if (footnotesEnabled(element->getDocument())) {
            LVString16 id;
            for (ldomNode* p = element->getParentNode(); p && !inNote; p = p->getParentNode())
                inNote = footnoteId(p, id);
        }
    }
    return layoutElementAt(context, element, x, y, width, pax, pay, bf, inNote);
}

namespace {

// Drops the paragraphs formatted first until the cache fits its budget
// (keep is never dropped).
void trimBlocks(LVLayoutState* st, uint32_t keep) {
    while (st->bytes > st->budget && !st->order.empty()) {
        uint32_t idx = st->order.front();
        if (idx == keep && st->order.size() == 1) break;
        st->order.pop_front();
        if (idx == keep) {
            st->order.push_back(idx);
            continue;
        }
        auto it = st->blocks.find(idx);
        if (it == st->blocks.end() || !it->second.block) continue;
        st->bytes -= std::min(st->bytes, it->second.bytes);
        it->second.bytes = 0;
        it->second.block.reset();
    }
}

// Builds (when missing) and formats entry's paragraph at width.
void formatEntry(LVLayoutState* st, ldomNode* element, LVCachedBlock& entry, int32_t width) {
    uint32_t idx = element->getDataIndex();
    bool fresh = !entry.block;
    if (fresh) {
        entry.block = std::make_unique<LVTextBlock>();
        buildFinalBlock(element, *entry.block, width);
        entry.width = -1;
    }
    if (entry.width != width || fresh) {
        LVDocStyleTables* t = getStyleTables(element->getDocument());
        int32_t pageHeight = t && t->pageHeight > 0 ? t->pageHeight : 0;
        entry.height = entry.block->format(width, pageHeight);
        entry.width = width;
        st->bytes -= std::min(st->bytes, entry.bytes);
        entry.bytes = entry.block->memoryBytes() + sizeof(LVTextBlock);
        st->bytes += entry.bytes;
        st->order.push_back(idx);
        trimBlocks(st, idx);
    }
}

}  // namespace

const LVTextBlock* cachedBlock(LVLayoutState* st, ldomNode* element) {
    if (!st || !element) return nullptr;
    auto it = st->blocks.find(element->getDataIndex());
    if (it == st->blocks.end() || it->second.width < 0) return nullptr;
    if (!it->second.block) {
        int32_t width = it->second.width;
        formatEntry(st, element, it->second, width);
        it = st->blocks.find(element->getDataIndex());
        if (it == st->blocks.end()) return nullptr;
    }
    return it->second.block.get();
}

int layoutFinalBlock(ldomNode* element, int width, const LVTextBlock** block) {
    if (block) *block = nullptr;
    if (!element || !element->isElement()) return 0;
    LVLayoutState* state = layoutStateOf(element->getDocument());
    if (!state) return 0;
    width = std::max(width, 1);
    LVCachedBlock& entry = state->blocks[element->getDataIndex()];
    formatEntry(state, element, entry, width);
    if (block) *block = entry.block.get();
    return entry.height;
}

void reportNoteLinks(LVPageSplitContext& ctx, ldomNode* element) {
    if (!element || !ctx.hasPageList() || !footnotesEnabled(element->getDocument())) return;
    LVLayoutState* st = layoutStateOf(element->getDocument(), false);
    if (!st) return;
    element->visitElements([&](ldomNode* e) {
        if (!isFinalMethod(e->getRenderMethod())) return;
        const LVTextBlock* b = cachedBlock(st, e);
        if (!b) return;
        for (const LVTextLine& l : b->lines()) reportLineLinks(ctx, *b, l);
    });
}

// ---- the render entry ---------------------------------------------------------

namespace {

// What a layout of root has to do, in one pass: its final blocks, and the
// bytes of text shown (as textBytesUnder counts them).
void countLayoutWork(ldomNode* root, int& blocks, int64_t& bytes) {
    blocks = isFinalMethod(root->getRenderMethod()) ? 1 : 0;
    bytes = 0;
    struct Frame {
        ldomNode* node;
        int next;
        bool hidden;
    };
    std::vector<Frame> stack{{root, 0, root->getRenderMethod() == rm_invisible}};
    while (!stack.empty()) {
        Coroutine::checkpoint();
        Frame& f = stack.back();
        if (f.next >= f.node->getChildCount()) {
            stack.pop_back();
            continue;
        }
        ldomNode* c = f.node->getChildNode(f.next++);
        if (!c) continue;
        if (c->isText()) {
            const char* data = nullptr;
            uint32_t length = 0;
            if (!f.hidden && c->getTextBytes(data, length)) bytes += length;
            continue;
        }
        int m = c->getRenderMethod();
        if (isFinalMethod(m)) ++blocks;
        stack.push_back({c, 0, f.hidden || m == rm_invisible});
    }
}

void storePageList(ldomDocument* doc, const LVPageList& pages) {
    SerialBuffer buf(4096, true);
    if (!pages.serialize(buf) || buf.error()) {
        doc->pageListData().clear();
        return;
    }
    doc->pageListData().assign(buf.data(), buf.data() + buf.pos());
}

}  // namespace

// The strip's layout between steps: the pages so far (the cover), the page
// splitter with the lines reported so far, the block walk.
struct LVDocumentWalk {
    LVPageList list;
    std::unique_ptr<LVPageSplitContext> ctx;
    LVBlockWalk blocks;
    int32_t y0 = 0;
    int32_t width = 0;
    int total = 0;
    int64_t totalBytes = 0;
    LVRenderCallback* callback = nullptr;
};

static LVLayoutProgress stepDocumentWalk(ldomDocument* doc, LVLayoutState* state, LVPageList* pages,
                                         int32_t stopY, const TimeLimit* limit);

LVLayoutProgress renderDocumentPart(ldomDocument* doc, LVPageList* pages,
                                    LVRenderCallback* callback, int width, int pageHeight,
                                    bool showCover, int y0, const LVFontRef& defaultFont,
                                    int interlineSpace, const QLPropRef& settings, int32_t stopY,
                                    const TimeLimit* limit) {
    LVLayoutProgress progress;
    if (!doc || !doc->getRootNode()) {
        progress.complete = true;
        return progress;
    }
    setRenderProps(doc, width, pageHeight, showCover, y0, defaultFont, interlineSpace, settings);
    // A document restored from its cache file keeps its stored layout when
    // the render context is the one it was stored with.
    adoptRestoredRender(doc);
    if (!checkRenderContext(doc)) {
        LOG_INFO(
            "Render is called for width %d, pageHeight=%d, fontFace=%s, docFlags=%d: "
            "the rendering context changed, full render required",
            width, pageHeight, defaultFont ? defaultFont->typeface().c_str() : "",
            doc->getDocFlags());
        styleDocument(doc);
        clearListMarkerCache(doc);
        saveRenderContext(doc);
        // Paragraphs, boxes and heights of the old styles are all stale.
        installStyleTables(doc).layoutState = std::make_shared<LVLayoutState>();
    }
    LVLayoutState* state = layoutStateOf(doc);
    if (state->rendered) {
        if (pages && !doc->pageListData().empty()) {
            SerialBuffer buf(doc->pageListData().data(), doc->pageListData().size());
            pages->deserialize(buf);
        }
        progress.complete = true;
        progress.height = state->height;
        progress.done = progress.total = static_cast<int>(state->blocks.size());
        return progress;
    }
    ldomNode* root = doc->getRootNode();
    if (!state->walk) {
        state->blocks.clear();
        state->order.clear();
        state->bytes = 0;
        auto walk = std::make_shared<LVDocumentWalk>();
        if (showCover) {
            LVPageEntry cover;
            cover.start = 0;
            cover.height = pageHeight;
            cover.type = PageCover;
            walk->list.add(cover);
        }
        walk->ctx = std::make_unique<LVPageSplitContext>(&walk->list, pageHeight, callback);
        countLayoutWork(root, walk->total, walk->totalBytes);
        walk->ctx->setTotal(walk->total);
        walk->y0 = y0;
        walk->width = width;
        walk->callback = callback;
        // One formatted paragraph per final block: no rehashing on the way.
        state->blocks.reserve(static_cast<size_t>(std::max(walk->total, 0)));
        LOG_INFO("Final block count: %d", walk->total);
        if (callback) callback->OnFormatStart();
        state->walk = std::move(walk);
    }
    return stepDocumentWalk(doc, state, pages, stopY, limit);
}

LVLayoutProgress continueDocumentLayout(ldomDocument* doc, LVPageList* pages, int32_t stopY,
                                        const TimeLimit* limit) {
    LVLayoutState* state = layoutStateOf(doc, false);
    if (!state || !state->walk || !doc->getRootNode()) {
        LVLayoutProgress progress;
        progress.complete = true;
        if (state && state->rendered) {
            progress.height = state->height;
            if (pages && !doc->pageListData().empty()) {
                SerialBuffer buf(doc->pageListData().data(), doc->pageListData().size());
                pages->deserialize(buf);
            }
        }
        return progress;
    }
    return stepDocumentWalk(doc, state, pages, stopY, limit);
}

static LVLayoutProgress stepDocumentWalk(ldomDocument* doc, LVLayoutState* state, LVPageList* pages,
                                         int32_t stopY, const TimeLimit* limit) {
    LVLayoutProgress progress;
    ldomNode* root = doc->getRootNode();
    LVDocumentWalk& walk = *state->walk;
    LVBreakFlags rootFlags = ownBreakFlags(root);
    bool done = walkBlocks(*walk.ctx, walk.blocks, root, 0, walk.y0, walk.width, 0, 0, rootFlags,
                           false, stopY, limit);
    progress.total = walk.total;
    progress.done = walk.ctx->progressDone();
    progress.totalBytes = walk.totalBytes;
    progress.doneBytes = std::min(walk.blocks.doneBytes, walk.totalBytes);
    if (!done) {
        progress.height = clamp32(walk.blocks.frontier(), 0, kMaxStripY);
        state->height = progress.height;
        return progress;
    }
    int64_t height = std::min<int64_t>(walk.blocks.result, kMaxStripY);
    state->rendered = true;
    walk.ctx->finalize();
    LVRenderCallback* cb = walk.callback;
    int64_t totalBytes = walk.totalBytes;
    if (pages) *pages = walk.list;
    saveRenderContext(doc);
    storePageList(doc, walk.list);
    state->height = clamp32(height + walk.y0, 0, kMaxStripY);
    state->walk.reset();
    if (cb) cb->OnFormatEnd();
    progress.complete = true;
    progress.height = state->height;
    progress.done = progress.total;
    progress.doneBytes = progress.totalBytes = totalBytes;
    return progress;
}

int renderDocument(ldomDocument* doc, LVPageList* pages, LVRenderCallback* callback, int width,
                   int pageHeight, bool showCover, int y0, const LVFontRef& defaultFont,
                   int interlineSpace, const QLPropRef& settings) {
    return renderDocumentPart(doc, pages, callback, width, pageHeight, showCover, y0, defaultFont,
                              interlineSpace, settings, kMaxStripY, nullptr)
        .height;
}

// The children of el laid out so far: all of them unless a layout in steps
// is inside el (those after the one it reached have no box yet).
static int laidOutChildCount(const LVLayoutState* state, ldomNode* el) {
    int n = el->getChildCount();
    if (!state || !state->walk) return n;
    for (const Box& b : state->walk->blocks.stack)
        if (b.el == el) return std::min(b.next, n);
    return n;
}

bool provisionalPages(ldomDocument* doc, LVPageList& pages) {
    LVLayoutState* state = layoutStateOf(doc, false);
    if (!state || !state->walk) return false;
    const LVDocumentWalk& walk = *state->walk;
    pages = walk.list;
    walk.ctx->splitSoFar(pages);
    return true;
}

bool isDocumentRendered(ldomDocument* doc) {
    LVLayoutState* st = layoutStateOf(doc, false);
    return st && st->rendered;
}

void invalidateDocumentLayout(ldomDocument* doc) {
    LVLayoutState* st = layoutStateOf(doc, false);
    if (!st) return;
    st->rendered = false;
    st->walk.reset();
    st->blocks.clear();
    st->order.clear();
    st->bytes = 0;
    st->height = 0;
}

int documentHeight(ldomDocument* doc) {
    LVLayoutState* st = layoutStateOf(doc, false);
    return st && st->rendered ? st->height : 0;
}

// ---- walking laid-out children ----------------------------------------------

namespace {

// Children of a box whose rows may reach below the next ones (row spans)
// are looked back over this many places.
constexpr int kLookBack = kMaxTableSpan + 1;
// Short child lists are scanned whole.
constexpr int kScanAll = 32;

// The first child index of el that may meet the band [top, bottom) of its
// box's coordinates: children are in increasing y (layout puts them one
// below the other). Binary search, then a bounded step back for children
// taller than their followers.
int firstChildInBand(ldomNode* el, int32_t top, int n) {
    if (n <= kScanAll) return 0;
    // The first child element whose y is above top lies before lo.
    int lo = 0, hi = n;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        int probe = mid;
        ldomNode* c = nullptr;
        while (probe < hi) {
            c = el->getChildNode(probe);
            if (c && c->isElement()) break;
            ++probe;
        }
        if (probe >= hi) {
            hi = mid;
            continue;
        }
        RenderRect r;
        c->getRenderData(r);
        if (r.y <= top)
            lo = probe + 1;
        else
            hi = mid;
    }
    return std::max(0, lo - kLookBack);
}

// A border of width 0 ("border: 0", "border-width: 0", "border: none"):
// no frame.
bool noBorder(const LVComputedStyle* s) {
    return s && s->border_width.type != css_val_unspecified &&
           s->border_width.type != css_val_inherited && s->border_width.value == 0;
}

// A cell draws no frame when it or its table has no border.
bool cellWithoutBorder(const ldomNode* cell) {
    if (noBorder(elementStyle(cell))) return true;
    const ldomNode* p = cell->getParentNode();
    for (int depth = 0; p && depth < 3; ++depth, p = p->getParentNode())
        if (p->getRenderMethod() == rm_table) return noBorder(elementStyle(p));
    return false;
}

void fillFrame(LVDrawBuf& buf, int l, int t, int r, int b, uint32_t topLeft, uint32_t bottomRight) {
    if (r <= l || b <= t) return;
    buf.fillRect(l, t, r, t + 1, topLeft);
    buf.fillRect(l, t, l + 1, b, topLeft);
    buf.fillRect(r - 1, t, r, b, bottomRight);
    buf.fillRect(l, b - 1, r, b, bottomRight);
}

void translateMarks(const LVTextMarkList* in, int32_t bx, int32_t by, int32_t h,
                    LVTextMarkList& out) {
    out.clear();
    if (!in) return;
    for (const LVTextMark& m : *in) {
        if (m.endY < by || m.startY >= int64_t(by) + h) continue;
        LVTextMark t = m;
        t.startX = clamp32(int64_t(m.startX) - bx, INT32_MIN, INT32_MAX);
        t.startY = clamp32(int64_t(m.startY) - by, INT32_MIN, INT32_MAX);
        t.endX = clamp32(int64_t(m.endX) - bx, INT32_MIN, INT32_MAX);
        t.endY = clamp32(int64_t(m.endY) - by, INT32_MIN, INT32_MAX);
        out.push_back(t);
    }
}

}  // namespace

void DrawDocument(LVDrawBuf& buf, ldomNode* element, int x0, int y0, int dx, int dy, int docX,
                  int docY, int pageHeight, const LVTextMarkList* selections,
                  const LVTextMarkList* bookmarks) {
    (void)pageHeight;
    if (!element || !element->isElement() || dx <= 0 || dy <= 0) return;
    LVLayoutState* state = layoutStateOf(element->getDocument(), false);
    if (!state) return;
    lvRect savedClip = buf.clipRect();
    lvRect clip = savedClip;
    if (!clip.intersect(lvRect(x0, y0, x0 + dx, y0 + dy))) return;
    buf.setClipRect(clip);
    uint32_t savedBg = buf.backgroundColor();
    // The document's colours of now: a block formatted before a colour
    // change keeps its lines.
    const DocHighlightSettings& colours = element->getDocument()->highlightSettings();
    // Buffer position of strip point (0, 0).
    int64_t ox = int64_t(x0) + docX, oy = int64_t(y0) + docY;
    int64_t bandTop = clip.top - oy, bandBottom = clip.bottom - oy;

    struct Item {
        ldomNode* el;
        int64_t ax, ay;  // box position in the strip
        bool post;       // draw the frame after the children
        uint32_t bg;     // background under the element
    };
    std::vector<Item> stack;
    RenderRect r0;
    element->getAbsRect(r0);
    stack.push_back({element, r0.x, r0.y, false, savedBg});
    LVTextMarkList sel, bm;
    std::vector<Item> children;
    while (!stack.empty()) {
        Item it = stack.back();
        stack.pop_back();
        RenderRect r;
        it.el->getRenderData(r);
        int64_t left = ox + it.ax, top = oy + it.ay;
        int64_t right = left + r.width, bottom = top + r.height;
        int m = it.el->getRenderMethod();
        if (it.post) {
            uint32_t light = 0xAAAAAA, dark = 0x555555;
            if (isFinalMethod(m)) std::swap(light, dark);
            fillFrame(buf, static_cast<int>(left), static_cast<int>(top), static_cast<int>(right),
                      static_cast<int>(bottom), light, dark);
            continue;
        }
        ++drawDocumentVisits();
        // Rows and row groups are entered whatever their box: a cell spanning
        // rows reaches below its row's box.
        bool rowLike = m == rm_table_row || m == rm_table_row_group || m == rm_table_header_group ||
                       m == rm_table_footer_group;
        if (!rowLike && (it.ay + r.height <= bandTop || it.ay >= bandBottom || r.height <= 0))
            continue;
        uint32_t bg = it.bg;
        LVComputedStyle* s = elementStyle(it.el);
        if (s && s->background_color.type == css_val_color && colours.bookColors) {
            bg = static_cast<uint32_t>(s->background_color.value) & 0xFFFFFF;
            lvRect box(static_cast<int>(std::max<int64_t>(left, clip.left)),
                       static_cast<int>(std::max<int64_t>(top, clip.top)),
                       static_cast<int>(std::min<int64_t>(right, clip.right)),
                       static_cast<int>(std::min<int64_t>(bottom, clip.bottom)));
            if (!box.isEmpty()) buf.fillRect(box, bg);
        }
        bool cellFrame = s && s->display == css_d_table_cell && !cellWithoutBorder(it.el);
        if (isFinalMethod(m)) {
            const LVTextBlock* drawn = cachedBlock(state, it.el);
            auto found = state->blocks.find(it.el->getDataIndex());
            if (drawn && found != state->blocks.end()) {
                const LVCachedBlock& cb = found->second;
                int64_t bx = it.ax + cb.originX, by = it.ay + cb.originY;
                translateMarks(selections, static_cast<int32_t>(bx), static_cast<int32_t>(by),
                               cb.height, sel);
                translateMarks(bookmarks, static_cast<int32_t>(bx), static_cast<int32_t>(by),
                               cb.height, bm);
                buf.setBackgroundColor(bg);
                drawn->draw(buf, static_cast<int32_t>(ox + bx), static_cast<int32_t>(oy + by),
                            sel.empty() ? nullptr : &sel, bm.empty() ? nullptr : &bm, &colours);
                buf.setBackgroundColor(savedBg);
            }
            if (cellFrame) stack.push_back({it.el, it.ax, it.ay, true, bg});
            continue;
        }
        if (m != rm_table && !isContainerMethod(m)) continue;
        if ((m == rm_table && !noBorder(s)) || cellFrame)
            stack.push_back({it.el, it.ax, it.ay, true, bg});
        // Children meeting the band, pushed last-first so that they are drawn
        // in document order.
        int n = laidOutChildCount(state, it.el);
        int first = firstChildInBand(
            it.el, static_cast<int32_t>(std::clamp<int64_t>(bandTop - it.ay, INT32_MIN, INT32_MAX)),
            n);
        children.clear();
        for (int i = first; i < n; ++i) {
            ldomNode* c = it.el->getChildNode(i);
            if (!c || !c->isElement()) continue;
            RenderRect cr;
            c->getRenderData(cr);
            if (n > kScanAll && it.ay + cr.y >= bandBottom) break;
            children.push_back({c, it.ax + cr.x, it.ay + cr.y, false, bg});
        }
        for (size_t i = children.size(); i-- > 0;) stack.push_back(children[i]);
    }
    buf.setBackgroundColor(savedBg);
    buf.setClipRect(savedClip);
}

// ---- positions and boxes ----------------------------------------------------

namespace {

ldomNode* finalAncestor(ldomNode* node) {
    for (ldomNode* p = node->isElement() ? node : node->getParentNode(); p; p = p->getParentNode())
        if (isFinalMethod(p->getRenderMethod())) return p;
    return nullptr;
}

}  // namespace

const LVTextBlock* laidOutBlock(ldomNode* element, int32_t& x, int32_t& y) {
    if (!element || !element->isElement() || !isFinalMethod(element->getRenderMethod()))
        return nullptr;
    LVLayoutState* st = layoutStateOf(element->getDocument(), false);
    if (!st) return nullptr;
    const LVTextBlock* b = cachedBlock(st, element);
    auto it = st->blocks.find(element->getDataIndex());
    if (!b || it == st->blocks.end()) return nullptr;
    RenderRect r;
    element->getAbsRect(r);
    x = r.x + it->second.originX;
    y = r.y + it->second.originY;
    return b;
}

bool getNodeRect(ldomNode* node, int32_t offset, lvRect& rect) {
    if (!node || node->isNull()) return false;
    LVLayoutState* st = layoutStateOf(node->getDocument(), false);
    if (!st || (!st->rendered && !st->walk)) return false;
    if (node->isElement()) {
        int m = node->getRenderMethod();
        if (m == rm_invisible) return false;
        if (m == rm_inline || m == rm_runin) {
            // An inline element has no box of its own: the rectangle of its
            // first character, else its paragraph's box.
            ldomNode* fb = finalAncestor(node);
            if (!fb) return false;
            ldomNode* text = nullptr;
            std::vector<std::pair<ldomNode*, int>> stack{{node, 0}};
            while (!stack.empty() && !text) {
                auto& [n, i] = stack.back();
                if (i >= n->getChildCount()) {
                    stack.pop_back();
                    continue;
                }
                ldomNode* c = n->getChildNode(i++);
                if (!c) continue;
                if (c->isText())
                    text = c;
                else
                    stack.emplace_back(c, 0);
            }
            if (text && getNodeRect(text, 0, rect)) return true;
            node = fb;
        }
        RenderRect r;
        if (!st->rendered) {
            // While the layout goes on in steps only what it reached has a
            // box: a paragraph formatted, or a block with content so far.
            if (isFinalMethod(m)) {
                auto it = st->blocks.find(node->getDataIndex());
                if (it == st->blocks.end() || it->second.width < 0) return false;
            } else {
                node->getRenderData(r);
                if (r.height <= 0) return false;
            }
        }
        node->getAbsRect(r);
        rect = lvRect(r.x, r.y, r.x + r.width, r.y + r.height);
        return true;
    }
    ldomNode* fb = finalAncestor(node);
    if (!fb) return false;
    const LVTextBlock* b = cachedBlock(st, fb);
    auto it = st->blocks.find(fb->getDataIndex());
    if (!b || it == st->blocks.end()) return false;
    lvRect cr;
    if (!b->charRect(node, offset, cr)) return false;
    RenderRect r;
    fb->getAbsRect(r);
    int32_t dx = r.x + it->second.originX, dy = r.y + it->second.originY;
    rect = lvRect(cr.left + dx, cr.top + dy, cr.right + dx, cr.bottom + dy);
    return true;
}

bool hitTestDocument(ldomDocument* doc, int32_t x, int32_t y, ldomNode*& finalBlock,
                     LVTextHit& hit) {
    finalBlock = nullptr;
    LVLayoutState* st = layoutStateOf(doc, false);
    ldomNode* el = doc ? doc->getRootNode() : nullptr;
    if (!st || (!st->rendered && !st->walk) || !el) return false;
    RenderRect r;
    el->getRenderData(r);
    int64_t ax = r.x, ay = r.y;
    // Down the tree: at each box the child holding the point, else the
    // nearest one by y (then by x).
    for (int guard = 0; guard < 100000; ++guard) {
        int m = el->getRenderMethod();
        if (isFinalMethod(m)) break;
        if (m != rm_table && !isContainerMethod(m)) return false;
        int n = laidOutChildCount(st, el);
        int first = firstChildInBand(
            el, static_cast<int32_t>(std::clamp<int64_t>(y - ay, INT32_MIN, INT32_MAX)), n);
        ldomNode* best = nullptr;
        int64_t bestDist = INT64_MAX, bestX = 0, bestY = 0;
        for (int i = first; i < n; ++i) {
            ldomNode* c = el->getChildNode(i);
            if (!c || !c->isElement()) continue;
            int cm = c->getRenderMethod();
            if (!isFinalMethod(cm) && cm != rm_table && !isContainerMethod(cm)) continue;
            RenderRect cr;
            c->getRenderData(cr);
            if (cr.height <= 0) continue;
            int64_t cx = ax + cr.x, cy = ay + cr.y;
            int64_t dyv = y < cy ? cy - y : y >= cy + cr.height ? y - (cy + cr.height) + 1 : 0;
            int64_t dxv = x < cx ? cx - x : x >= cx + cr.width ? x - (cx + cr.width) + 1 : 0;
            int64_t d = dyv * 65536 + dxv;
            if (d < bestDist) {
                bestDist = d;
                best = c;
                bestX = cx;
                bestY = cy;
            }
            if (n > kScanAll && cy > y) break;
        }
        if (!best) return false;
        el = best;
        ax = bestX;
        ay = bestY;
    }
    if (!isFinalMethod(el->getRenderMethod())) return false;
    const LVTextBlock* b = cachedBlock(st, el);
    auto it = st->blocks.find(el->getDataIndex());
    if (!b || it == st->blocks.end()) return false;
    finalBlock = el;
    return b->hitTest(static_cast<int32_t>(x - ax - it->second.originX),
                      static_cast<int32_t>(y - ay - it->second.originY), hit);
}
