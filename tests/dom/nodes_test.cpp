/*
 * Exercises the node layer of ldomDocument with GoogleTest: how a NodeHandle packs a table index
 * with element and persistent bits, how nodes switch between mutable and persistent form while
 * keeping one reference, and how freed node indexes and document registry slots are reused. It
 * also covers tree edits, walks over deep trees, path segments, render data and sibling ranks.
 * Each test builds its own document with ldomDocument::create. The registry test reads the live
 * count first because documents from elsewhere in the process may already hold slots. Helpers such
 * as addElement and childNames come from dom_test_support.h.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "dom/ldomdocument.h"
#include "dom/position.h"
#include "dom_test_support.h"
#include "foundation/timelimit.h"

namespace {

// The table fixes the handle layout: the index sits above the low four bits, bit 0 marks an
// element and bit 1 a persistent node, so index 1 gives 0x10 to 0x13 and index 0x400 gives 0x4003.
// The reference form clears only the persistent bit, so 0x13 becomes 0x11 and 0x4003 becomes
// 0x4001; the last row puts kMaxNodeIndex in the top bits as 0xFFFFF2.
TEST(NodeHandle, TypeBitsAndReferenceForm) {
    struct Case {
        uint32_t index, type;
        NodeHandle handle, ref;
        bool element, persistent;
    };
    const Case cases[] = {
        {1, NodeTypeMutableText, 0x10, 0x10, false, false},
        {1, NodeTypeMutableElement, 0x11, 0x11, true, false},
        {1, NodeTypePersistentText, 0x12, 0x10, false, true},
        {1, NodeTypePersistentElement, 0x13, 0x11, true, true},
        {0x400, NodeTypePersistentElement, 0x4003, 0x4001, true, true},
        {kMaxNodeIndex, NodeTypePersistentText, 0xFFFFF2, 0xFFFFF0, false, true},
    };
    for (const Case& c : cases) {
        // Tracing by the expected handle names the row that failed.
        SCOPED_TRACE(c.handle);
        NodeHandle h = makeNodeHandle(c.index, c.type);
        EXPECT_EQ(h, c.handle);
        EXPECT_EQ(nodeHandleIndex(h), c.index);
        EXPECT_EQ(nodeHandleType(h), c.type);
        EXPECT_EQ(nodeHandleIsElement(h), c.element);
        EXPECT_EQ(nodeHandleIsPersistent(h), c.persistent);
        EXPECT_EQ(nodeHandleRef(h), c.ref);
    }
}

// A new element starts mutable while a new text starts persistent; persist and modify switch the
// handle type in place, return the same pointer and leave getRef unchanged, which is what lets a
// stored ref outlive form changes.
TEST(NodeHandle, NodesChangeFormButKeepTheirReference) {
    auto doc = ldomDocument::create();
    ldomNode* root = doc->getRootNode();
    ASSERT_TRUE(root && root->isRoot());
    // The root occupies index 1 of the element table and starts in mutable form.
    EXPECT_EQ(root->getHandle(), makeNodeHandle(1, NodeTypeMutableElement));
    EXPECT_EQ(root->getNodeId(), 0);  // a name no parser can produce
    EXPECT_TRUE(root->getNodeName().empty());

    ldomNode* p = root->insertChildElement(ElemP);
    ldomNode* t = p->insertChildText("x");
    ASSERT_TRUE(p && t);
    // Element and text tables are separate: both start at index 1 of their own table.
    EXPECT_EQ(nodeHandleType(p->getHandle()), NodeTypeMutableElement);
    EXPECT_EQ(nodeHandleType(t->getHandle()), NodeTypePersistentText);
    EXPECT_EQ(t->getDataIndex(), 1u);
    // The mutable-text form of index 1 is t's reference and the mutable-element form is the root,
    // so distinct results show that lookup keys on the type bits as well as the index.
    EXPECT_NE(doc->getNodeById(makeNodeHandle(1, NodeTypeMutableText)),
              doc->getNodeById(makeNodeHandle(1, NodeTypeMutableElement)));

    // Refs are read before the form changes so the checks below show they survive them.
    NodeHandle pRef = p->getRef(), tRef = t->getRef();
    EXPECT_EQ(p->persist(), p);
    EXPECT_EQ(t->modify(), t);
    EXPECT_EQ(nodeHandleType(p->getHandle()), NodeTypePersistentElement);
    EXPECT_EQ(nodeHandleType(t->getHandle()), NodeTypeMutableText);
    EXPECT_EQ(p->getRef(), pRef);
    EXPECT_EQ(t->getRef(), tRef);
    // Either form of a handle resolves to the same instance.
    EXPECT_EQ(doc->getNodeById(pRef), p);
    EXPECT_EQ(doc->getNodeById(p->getHandle()), p);
    EXPECT_EQ(doc->getNodeById(tRef), t);
    // Handle 0 and an index never allocated both resolve to null rather than to some other node.
    EXPECT_EQ(doc->getNodeById(0), nullptr);
    EXPECT_EQ(doc->getNodeById(makeNodeHandle(99, NodeTypeMutableElement)), nullptr);
    EXPECT_EQ(p->getDocument(), doc.get());
}

// Indexes traced: root 1, divs 2 to 5, texts 1 and 2. Destroying divs 3 and 5 and text 2 frees
// them last-in first-out, so a takes 5, b takes 3, and c, finding the element list empty, takes
// the next fresh index 6.
TEST(NodeInstances, FreedIndexesAreReusedLastFreedFirst) {
    auto doc = ldomDocument::create();
    ldomNode* root = doc->getRootNode();
    std::vector<ldomNode*> e;
    for (int i = 0; i < 4; ++i) e.push_back(root->insertChildElement(ElemDiv));
    ldomNode* t1 = e[0]->insertChildText("a");
    ldomNode* t2 = e[0]->insertChildText("b");
    EXPECT_EQ(doc->getLiveNodeCount(), 7u);  // root, 4 divs, 2 texts

    uint32_t i1 = e[1]->getDataIndex(), i3 = e[3]->getDataIndex();
    uint32_t ti2 = t2->getDataIndex();
    e[1]->destroy();
    e[3]->destroy();
    t2->destroy();
    EXPECT_EQ(doc->getLiveNodeCount(), 4u);
    // The destroyed node's pointer still answers isNull, and its old handle no longer resolves.
    EXPECT_TRUE(e[1]->isNull());
    EXPECT_EQ(doc->getNodeById(makeNodeHandle(i1, NodeTypeMutableElement)), nullptr);

    ldomNode* a = root->insertChildElement(ElemP);
    ldomNode* b = root->insertChildElement(ElemP);
    ldomNode* c = root->insertChildElement(ElemP);
    EXPECT_EQ(a->getDataIndex(), i3);
    EXPECT_EQ(b->getDataIndex(), i1);
    EXPECT_EQ(c->getDataIndex(), 6u);  // free list empty: next fresh index
    // Text indexes are recycled separately: the new text takes t2's freed index while t1 keeps its
    // content.
    EXPECT_EQ(e[0]->insertChildText("c")->getDataIndex(), ti2);
    EXPECT_EQ(t1->getText8(), "a");
    // Six live elements: root, e[0], e[2] and the three new paragraphs.
    EXPECT_EQ(doc->getElementCount(), 6u);
}

// Creates documents until create fails; the ASSERT bounds the loop if it never does.
TEST(DocumentRegistry, The257thDocumentFailsWithoutAliasing) {
    int before = DocumentRegistry::liveCount();
    std::vector<Ref<ldomDocument>> docs;
    for (;;) {
        Ref<ldomDocument> d = ldomDocument::create(false);
        if (!d) break;
        docs.push_back(d);
        ASSERT_LE(docs.size(), 256u);
    }
    EXPECT_EQ(static_cast<int>(docs.size()) + before, DocumentRegistry::kSlots);
    EXPECT_EQ(DocumentRegistry::liveCount(), DocumentRegistry::kSlots);

    ldomDocument extra;  // constructed directly: stays empty
    EXPECT_FALSE(extra.isRegistered());
    EXPECT_EQ(extra.getRootNode(), nullptr);

    // Every live document still finds its own nodes.
    for (auto& d : docs) {
        ldomNode* root = d->getRootNode();
        ASSERT_TRUE(root);
        EXPECT_EQ(root->getDocument(), d.get());
    }
    // Erasing the vector's Ref frees docs[10]'s slot, and the next create is expected to take
    // exactly that slot.
    int slot = docs[10]->getDocIndex();
    docs.erase(docs.begin() + 10);
    Ref<ldomDocument> again = ldomDocument::create(false);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->getDocIndex(), slot);
}

// Builds an element with children, attributes and a render method, then
// checks that persist and modify carry every field across.
TEST(NodeForms, MutablePersistentRoundTripKeepsEveryField) {
    auto doc = ldomDocument::create();
    ldomNode* root = doc->getRootNode();
    ldomNode* body = root->insertChildElement(ElemBody);

    struct Case {
        const char* name;
        int children;  // alternating text and elements
        int attrs;
        uint8_t renderMethod;
        uint16_t nsid;
    };
    const Case cases[] = {
        {"empty", 0, 0, 0, 0},
        {"children", 5, 0, 3, 0},
        {"attributes", 0, 7, 0, NsXlink},
        {"both", 33, 12, 255, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // getElementNameIndex gives each case its own element name, so getNodeName can be checked
        // against c.name.
        ldomNode* e = body->insertChildElement(-1, c.nsid, doc->getElementNameIndex(c.name));
        std::vector<NodeHandle> kids;
        for (int i = 0; i < c.children; ++i) {
            ldomNode* k = i % 2 ? e->insertChildElement(ElemSpan)
                                : e->insertChildText(("t" + std::to_string(i)).c_str());
            // Refs are kept because persisting a span changes its handle type but not its ref.
            kids.push_back(k->getRef());
            // Texts are already persistent when inserted, so after this every child is persistent
            // before e itself changes form.
            if (k->isElement()) k->persist();
        }
        for (int i = 0; i < c.attrs; ++i)
            e->setAttributeValue(i % 2 ? NsL : 0,
                                 doc->getAttrNameIndex(("a" + std::to_string(i)).c_str()),
                                 LVString16(("v" + std::to_string(i)).c_str()));
        e->setRenderMethod(c.renderMethod);

        // Odd attributes use NsL and even ones no namespace, so check also catches attributes that
        // lose or swap their namespace or order.
        auto check = [&](bool persistent) {
            EXPECT_EQ(e->isPersistent(), persistent);
            EXPECT_EQ(utf8(e->getNodeName()), c.name);
            EXPECT_EQ(e->getNodeNsId(), c.nsid);
            EXPECT_EQ(e->getParentNode(), body);
            EXPECT_EQ(e->getRenderMethod(), c.renderMethod);
            ASSERT_EQ(e->getChildCount(), c.children);
            for (int i = 0; i < c.children; ++i) {
                EXPECT_EQ(e->getChildNode(i)->getRef(), kids[i]);
                EXPECT_EQ(e->getChildNode(i)->getParentNode(), e);
                EXPECT_EQ(e->getChildNode(i)->getNodeIndex(), i);
            }
            ASSERT_EQ(e->getAttrCount(), c.attrs);
            for (int i = 0; i < c.attrs; ++i) {
                ldomAttribute a;
                ASSERT_TRUE(e->getAttribute(i, a));
                EXPECT_EQ(a.nsid, i % 2 ? NsL : 0);
                EXPECT_EQ(utf8(doc->getAttrName(a.id)), "a" + std::to_string(i));
                EXPECT_EQ(utf8(doc->getAttrValue(a.valueIndex)), "v" + std::to_string(i));
            }
        };
        // Round trip mutable, persistent, mutable, persistent: a field dropped by either
        // conversion shows in the next check.
        check(false);
        ASSERT_EQ(e->persist(), e);
        check(true);
        ASSERT_EQ(e->modify(), e);
        check(false);
        e->persist();
        check(true);
    }
    // Every case element and span ended persisted, so only the root and body remain mutable until
    // the whole document is persisted.
    EXPECT_EQ(doc->getMutableElementCount(), 2u);  // root and body
    EXPECT_EQ(doc->persist(TimeLimit()), 0);
    EXPECT_EQ(doc->getMutableElementCount(), 0u);
    EXPECT_EQ(body->getChildCount(), 4);
}

TEST(NodeForms, TextRoundTrip) {
    auto doc = ldomDocument::create();
    ldomNode* p = doc->getRootNode()->insertChildElement(ElemP);
    // Covers the empty string, ASCII, multi-byte UTF-8 and a text of exactly kMaxTextBytes.
    const std::string texts[] = {"", "plain",
                                 "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x80\x94 ok",
                                 std::string(ldomNode::kMaxTextBytes, 'x')};
    for (const std::string& s : texts) {
        SCOPED_TRACE(s.size());
        // Passing the length explicitly lets the empty and the maximum-length strings go in
        // exactly.
        ldomNode* t = p->insertChildText(s.c_str(), s.size());
        ASSERT_TRUE(t);
        // Inserted text starts persistent, so modify then persist exercise both conversions for
        // every length.
        EXPECT_TRUE(t->isPersistent());
        // Comparing with an explicit length does not rely on a terminator and holds for the empty
        // text too.
        EXPECT_EQ(std::string(t->getText8().c_str(), t->getText8().length()), s);
        t->modify();
        EXPECT_TRUE(t->isMutable());
        EXPECT_EQ(std::string(t->getText8().c_str(), t->getText8().length()), s);
        EXPECT_EQ(t->getParentNode(), p);
        t->persist();
        EXPECT_EQ(utf8(t->getText()), s);
    }
    EXPECT_EQ(p->getChildCount(), 4);  // no split at exactly the limit
}

// Long text is split at character boundaries; nothing is lost.
TEST(NodeForms, LongTextSplitsIntoSiblingsAtCharacterBoundaries) {
    auto doc = ldomDocument::create();
    ldomNode* p = doc->getRootNode()->insertChildElement(ElemP);
    std::string cyrillic;
    while (cyrillic.size() < 200000) cyrillic += "\xD0\xB0";  // 2-byte letters: 65535 is mid-letter
    cyrillic += "\xE2\x82\xAC";                               // a 3-byte character at the very end

    // Checks each piece against the limit, that no piece starts with a UTF-8 continuation byte
    // (10xxxxxx), and that the pieces join back to the input in order.
    auto piecesOk = [](const ldomNode* parent, int from, int to, const std::string& whole) {
        std::string joined;
        for (int i = from; i < to; ++i) {
            LVString8 s = parent->getChildNode(i)->getText8();
            EXPECT_LE(static_cast<uint32_t>(s.length()), ldomNode::kMaxTextBytes);
            EXPECT_NE(static_cast<uint8_t>(s[0]) & 0xC0, 0x80) << "piece starts inside a character";
            joined.append(s.c_str(), s.length());
        }
        EXPECT_EQ(joined, whole);
    };

    // 200000 bytes of two-byte letters plus a three-byte sign make 200003 bytes; 200003 / 65535 is
    // just over 3, giving four pieces, and since 65535 is odd a cut there would fall inside a
    // letter.
    ldomNode* first = p->insertChildText(cyrillic.c_str(), cyrillic.size());
    ASSERT_TRUE(first);
    EXPECT_EQ(p->getChildNode(0), first);
    EXPECT_EQ(p->getChildCount(), 4);  // 200003 bytes in pieces of at most 65535
    piecesOk(p, 0, 4, cyrillic);

    // A mutable text grown past the limit splits when it is persisted; its
    // later siblings keep their order.
    ldomNode* q = doc->getRootNode()->insertChildElement(ElemP);
    ldomNode* a = q->insertChildText("a");
    ldomNode* b = q->insertChildText("b");
    // The text stays mutable after setText; after persist the four pieces occupy indexes 0 to 3
    // and b shifts to 4.
    ASSERT_TRUE(a->setText(LVString8(cyrillic.c_str(), static_cast<int32_t>(cyrillic.size()))));
    EXPECT_TRUE(a->isMutable());
    ASSERT_EQ(a->persist(), a);
    ASSERT_EQ(q->getChildCount(), 5);
    EXPECT_EQ(q->getChildNode(0), a);
    EXPECT_EQ(q->getChildNode(4), b);
    piecesOk(q, 0, 4, cyrillic);
    // The split leaves no mutable text behind.
    EXPECT_EQ(doc->getMutableTextCount(), 0u);
}

// Element-only operations on a text node return null, zero, empty or false instead of touching the
// tree; out-of-range child indexes and the root's parent do the same.
TEST(TreeOperations, TextNodesAndNullAnswerElementQueriesEmpty) {
    auto doc = ldomDocument::create();
    ldomNode* p = doc->getRootNode()->insertChildElement(ElemP);
    ldomNode* t = p->insertChildText("text");
    EXPECT_EQ(t->insertChildElement(ElemB), nullptr);
    EXPECT_EQ(t->insertChildText("x"), nullptr);
    EXPECT_EQ(t->removeChild(0), nullptr);
    EXPECT_EQ(t->getChildCount(), 0);
    EXPECT_EQ(t->getChildNode(0), nullptr);
    EXPECT_EQ(t->getAttrCount(), 0);
    EXPECT_TRUE(t->getAttributeValue(AttrId).empty());
    EXPECT_FALSE(t->setAttributeValue(0, AttrId, LVString16("x")));
    EXPECT_EQ(t->getNodeId(), 0);
    EXPECT_TRUE(t->getNodeName().empty());
    EXPECT_EQ(t->findChildElement(-1, ElemB, 0), nullptr);
    EXPECT_EQ(t->getElementTypePtr(), nullptr);
    EXPECT_EQ(t->getRenderMethod(), 0);
    EXPECT_EQ(p->getChildNode(5), nullptr);
    EXPECT_EQ(p->getChildNode(-1), nullptr);
    EXPECT_EQ(doc->getRootNode()->getParentNode(), nullptr);
    // The root has no parent, so its index among siblings is -1.
    EXPECT_EQ(doc->getRootNode()->getNodeIndex(), -1);
}

TEST(TreeOperations, InsertRemoveMoveAndFind) {
    auto doc = ldomDocument::create();
    ldomNode* root = doc->getRootNode();
    ldomNode* src = root->insertChildElement(ElemDiv);
    ldomNode* dst = root->insertChildElement(ElemDiv);
    for (const char* n : {"a", "b", "c", "d"}) addElement(src, n)->persist();
    src->insertChildElement(1, 0, ElemHr);   // inserted at position 1
    src->insertChildElement(99, 0, ElemBr);  // clipped to the end
    src->persist();
    EXPECT_EQ(childNames(src), (std::vector<std::string>{"a", "hr", "b", "c", "d", "br"}));

    ldomNode* b = src->getChildNode(2);
    ldomNode* inner = addElement(b, "inner");
    // b lies in the range 1 to 3 and inner is b's child, so the move would place the subtree under
    // itself; the call refuses and leaves both lists as they were.
    EXPECT_FALSE(src->moveChildrenTo(inner, 1, 3));  // target inside a moved subtree
    // The range is inclusive: indexes 1 to 3 move hr, b and c, keeping their order, to the end of
    // dst.
    EXPECT_TRUE(src->moveChildrenTo(dst, 1, 3));
    EXPECT_EQ(childNames(src), (std::vector<std::string>{"a", "d", "br"}));
    EXPECT_EQ(childNames(dst), (std::vector<std::string>{"hr", "b", "c"}));
    EXPECT_EQ(b->getParentNode(), dst);
    EXPECT_EQ(b->getNodeIndex(), 1);

    // removeChild detaches rather than destroys: d is still readable but has no parent and index
    // -1.
    ldomNode* removed = src->removeChild(1);
    EXPECT_EQ(utf8(removed->getNodeName()), "d");
    EXPECT_EQ(removed->getParentNode(), nullptr);
    EXPECT_EQ(removed->getNodeIndex(), -1);
    EXPECT_EQ(childNames(src), (std::vector<std::string>{"a", "br"}));

    // findChildElement by position and by path, any namespace or a given one.
    ldomNode* s = root->insertChildElement(ElemSection);
    s->insertChildElement(ElemTitle);
    ldomNode* p0 = s->insertChildElement(ElemP);
    ldomNode* p1 = s->insertChildElement(-1, NsL, ElemP);
    // -1 as the namespace matches any; an index of -1 returns the first match just like 0; NsL
    // narrows the matches to p1.
    EXPECT_EQ(s->findChildElement(-1, ElemP, 0), p0);
    EXPECT_EQ(s->findChildElement(-1, ElemP, -1), p0);
    EXPECT_EQ(s->findChildElement(-1, ElemP, 1), p1);
    EXPECT_EQ(s->findChildElement(NsL, ElemP, 0), p1);
    EXPECT_EQ(s->findChildElement(-1, ElemP, 2), nullptr);
    // getChildElementNode looks at child 1 among all children (title is 0) and returns it only if
    // its id matches.
    EXPECT_EQ(s->getChildElementNode(1, ElemP), p0);
    EXPECT_EQ(s->getChildElementNode(1, ElemTitle), nullptr);
    // The zero-terminated path descends one level per id, taking the first matching child at each.
    const uint16_t path[] = {ElemSection, ElemP, 0};
    EXPECT_EQ(root->findChildElement(path), p0);
    // Levels count the root as 1, so section is 2 and p1 is 3.
    EXPECT_EQ(p1->getNodeLevel(), 3);
}

// pathSegment always brackets the rank, even for the only section; ranks count only same-name
// elements or only texts, so the em between the two texts does not shift text2.
TEST(TreeOperations, PathSegments) {
    auto doc = ldomDocument::create();
    ldomNode* section = doc->getRootNode()->insertChildElement(ElemSection);
    ldomNode* t1 = section->insertChildElement(ElemTitle);
    ldomNode* t2 = section->insertChildElement(ElemTitle);
    std::vector<ldomNode*> ps;
    for (int i = 0; i < 3; ++i) ps.push_back(section->insertChildElement(ElemP));
    ldomNode* text1 = ps[0]->insertChildText("one");
    ps[0]->insertChildElement(ElemEm);
    ldomNode* text2 = ps[0]->insertChildText("two");
    ldomNode* orphan = ps[1]->removeChild(0);  // nothing to remove
    EXPECT_EQ(orphan, nullptr);
    doc->persist(TimeLimit());

    const std::pair<ldomNode*, const char*> cases[] = {
        {section, "section[1]"}, {t1, "title[1]"},     {t2, "title[2]"},         {ps[2], "p[3]"},
        {text1, "text()[1]"},    {text2, "text()[2]"}, {doc->getRootNode(), ""},
    };
    for (const auto& [node, expected] : cases) EXPECT_EQ(utf8(node->pathSegment()), expected);
}

// A hundred thousand nested divs would exhaust the stack for a recursive walk, so level, visit,
// text gathering and destroy all have to iterate.
TEST(TreeOperations, WalksHandleDeepTreesWithoutRecursion) {
    auto doc = ldomDocument::create();
    ldomNode* n = doc->getRootNode();
    const int depth = 100000;
    for (int i = 0; i < depth; ++i) n = n->insertChildElement(ElemDiv);
    n->insertChildText("leaf");
    // The root is level 1, so the innermost div is depth + 1.
    EXPECT_EQ(n->getNodeLevel(), depth + 1);
    int count = 0;
    doc->getRootNode()->visitElements([&](ldomNode*) { ++count; });
    EXPECT_EQ(count, depth + 1);
    EXPECT_EQ(doc->getRootNode()->getText8(), "leaf");
    // Destroying the outer div frees its whole subtree, leaving only the mutable root.
    doc->getRootNode()->getChildNode(0)->destroy();
    EXPECT_EQ(doc->getLiveNodeCount(), 1u);
    EXPECT_EQ(doc->getMutableElementCount(), 1u);
}

// visitElements reports a parent before its children and visitElementsDepthFirst after them; both
// include the root, whose name is empty, and skip the text child.
TEST(TreeOperations, VisitOrders) {
    auto doc = ldomDocument::create();
    ldomNode* root = doc->getRootNode();
    ldomNode* a = addElement(root, "a1");
    addElement(a, "b1");
    a->insertChildText("skip me");
    addElement(addElement(a, "b2"), "c1");
    addElement(root, "a2");
    std::vector<std::string> pre, post;
    root->visitElements([&](ldomNode* e) { pre.push_back(utf8(e->getNodeName())); });
    root->visitElementsDepthFirst([&](ldomNode* e) { post.push_back(utf8(e->getNodeName())); });
    EXPECT_EQ(pre, (std::vector<std::string>{"", "a1", "b1", "b2", "c1", "a2"}));
    EXPECT_EQ(post, (std::vector<std::string>{"b1", "c1", "b2", "a1", "a2", ""}));
}

TEST(TreeOperations, RenderDataStylesAndFlags) {
    auto doc = ldomDocument::create();
    EXPECT_EQ(doc->getDocFlags(), DOC_FLAGS_DEFAULT);
    doc->setDocFlag(DOC_FLAG_PREFORMATTED_TEXT, true);
    doc->setDocFlag(DOC_FLAG_ENABLE_FOOTNOTES, false);
    EXPECT_EQ(doc->getDocFlags(), 0x000Du);

    ldomNode* body = doc->getRootNode()->insertChildElement(ElemBody);
    ldomNode* p = body->insertChildElement(ElemP);
    p->persist();
    RenderRect none;
    p->getRenderData(none);
    EXPECT_EQ(none, RenderRect());
    EXPECT_EQ(doc->rectStorage().chunkCount(), 0u);  // reading allocates nothing

    body->setRenderData(RenderRect{10, 500, 20, 900});
    p->setRenderData(RenderRect{-3, 400, 7, 30});
    p->setStyleIndex(513);
    p->setFontIndex(7);
    p->setRenderMethod(4);
    EXPECT_TRUE(p->isPersistent());  // updated in place
    RenderRect r;
    p->getRenderData(r);
    EXPECT_EQ(r, (RenderRect{-3, 400, 7, 30}));
    // getAbsRect adds body's offsets to p's: the first field 10 - 3 = 7 and the third 20 + 7 = 27,
    // while p's width 400 and last field 30 are kept.
    p->getAbsRect(r);
    EXPECT_EQ(r, (RenderRect{7, 400, 27, 30}));
    EXPECT_EQ(p->getStyleIndex(), 513);
    EXPECT_EQ(p->getFontIndex(), 7);
    EXPECT_EQ(p->getRenderMethod(), 4);

    // An element far into the table lands in a later rect/style chunk.
    ldomNode* last = nullptr;
    // Indexes are sequential here: root 1, body 2, p 3, so the last paragraph gets 5003, which
    // needs 5003 / 2048 + 1 = 3 rect chunks and 5003 / 4096 + 1 = 2 style chunks.
    for (int i = 0; i < 5000; ++i) last = body->insertChildElement(ElemP);
    last->setRenderData(RenderRect{1, 2, 3, 4});
    last->setStyleIndex(9);
    EXPECT_EQ(doc->rectStorage().chunkCount(), last->getDataIndex() / 2048 + 1);
    EXPECT_EQ(doc->styleStorage().chunkCount(), last->getDataIndex() / 4096 + 1);
    last->getRenderData(r);
    EXPECT_EQ(r, (RenderRect{1, 2, 3, 4}));
    // Adding chunks keeps earlier entries: p still reads its width of 400.
    p->getRenderData(r);
    EXPECT_EQ(r.width, 400);
    // Destroying clears the render data, so a recycled index starts blank.
    uint32_t index = last->getDataIndex();
    last->destroy();
    ldomNode* fresh = body->insertChildElement(ElemP);
    // The recycled index guarantees this reads the cleared slot, not a never-used one.
    ASSERT_EQ(fresh->getDataIndex(), index);
    fresh->getRenderData(r);
    EXPECT_EQ(r, RenderRect());
    EXPECT_EQ(fresh->getStyleIndex(), 0);
}

}  // namespace

namespace {

// Index and same-kind rank of every child of parent, worked out by brute
// force, against what the nodes report.
void expectSiblingPlaces(ldomNode* parent) {
    // Quadratic brute force, which keeps it independent of the ranks the nodes remember.
    int count = parent->getChildCount();
    for (int i = 0; i < count; ++i) {
        ldomNode* c = parent->getChildNode(i);
        SCOPED_TRACE(i);
        int rank = 0, total = 0;
        for (int j = 0; j < count; ++j) {
            ldomNode* o = parent->getChildNode(j);
            // Elements are of the same kind when their node ids match; any two text siblings are
            // of the same kind.
            bool same =
                c->isElement() ? o->isElement() && o->getNodeId() == c->getNodeId() : o->isText();
            if (!same) continue;
            ++total;
            // Rank is 1-based: it counts same-kind siblings up to and including the child.
            if (j <= i) ++rank;
        }
        EXPECT_EQ(c->getNodeIndex(), i);
        int gotRank = 0;
        bool others = false;
        EXPECT_TRUE(c->getSameKindRank(gotRank, others));
        EXPECT_EQ(gotRank, rank);
        // others is true exactly when the child shares its kind with at least one sibling.
        EXPECT_EQ(others, total > 1);
    }
}

}  // namespace

// Node indexes and ranks are remembered per parent: every kind of change
// to a child list (and a rename) must show in the next answer.
TEST(TreeOperations, SiblingPlacesFollowEveryChange) {
    auto doc = ldomDocument::create();
    ldomNode* root = doc->getRootNode();
    ldomNode* body = root->insertChildElement(ElemBody);
    ldomNode* other = root->insertChildElement(ElemDiv);
    // Six elements alternating div and p, each followed by a text, give twelve children with
    // repeated ids and repeated texts.
    for (int i = 0; i < 6; ++i) {
        body->insertChildElement(i % 2 ? ElemP : ElemDiv)->persist();
        body->insertChildText("t");
    }
    body->persist();
    expectSiblingPlaces(body);

    // Each step changes body differently, and other is checked as well because moves change both
    // parents; a rename changes ranks without changing any index.
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"insert first", [&] { body->insertChildElement(0, 0, ElemP); }},
        {"insert inside", [&] { body->insertChildElement(5, 0, ElemHr); }},
        {"append text", [&] { body->insertChildText("more"); }},
        {"persist", [&] { doc->persist(TimeLimit()); }},
        {"remove", [&] { body->removeChild(2); }},
        {"rename", [&] { body->getChildNode(3)->setNodeId(ElemP); }},
        {"move out", [&] { body->moveChildrenTo(other, 1, 4); }},
        {"move back", [&] { other->moveChildrenTo(body, 0, 1); }},
        {"destroy", [&] { body->getChildNode(0)->destroy(); }},
    };
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        step();
        expectSiblingPlaces(body);
        expectSiblingPlaces(other);
    }
    // Position strings of every child still lead back to it.
    for (int i = 0; i < body->getChildCount(); ++i) {
        ldomNode* c = body->getChildNode(i);
        // A position at offset 0 of each child, turned into a string and parsed back, has to
        // resolve to that child after all the edits.
        EXPECT_EQ(positionFromString(doc.get(), ldomPosition(c, 0).toString()).getNode(), c);
    }
}
