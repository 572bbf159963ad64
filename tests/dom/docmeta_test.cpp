/*
 * Builds small FictionBook documents in memory and checks the metadata read from them: the trimmed
 * book title, the language, the authors joined by a separator in short or full form and capped at
 * sixteen, and the series as text and as name and number. fictionBook() assembles the title-info
 * tree and persists the document before any query runs. Documents of another shape must give empty
 * results.
 */
#include "dom/docmeta.h"

#include <gtest/gtest.h>

#include <string>

#include "dom/ldomdocument.h"
#include "dom_test_support.h"
#include "foundation/timelimit.h"

namespace {

// Name parts of one author; a null part adds no element, so an author with all three null becomes
// an empty author element.
struct Author {
    const char* first;
    const char* middle;
    const char* last;
};

// FictionBook/description/title-info with the given parts, plus a body.
Ref<ldomDocument> fictionBook(const std::vector<Author>& authors, const char* title,
                              const char* lang, const char* seqName, const char* seqNumber) {
    auto doc = ldomDocument::create();
    ldomNode* fb = doc->getRootNode()->insertChildElement(ElemFictionBook);
    ldomNode* info = fb->insertChildElement(ElemDescription)->insertChildElement(ElemTitleInfo);
    info->insertChildElement(ElemGenre)->insertChildText("prose");
    for (const Author& a : authors) {
        ldomNode* e = info->insertChildElement(ElemAuthor);
        if (a.first) e->insertChildElement(ElemFirstName)->insertChildText(a.first);
        if (a.middle) e->insertChildElement(ElemMiddleName)->insertChildText(a.middle);
        if (a.last) e->insertChildElement(ElemLastName)->insertChildText(a.last);
    }
    if (title) info->insertChildElement(ElemBookTitle)->insertChildText(title);
    if (lang) info->insertChildElement(ElemLang)->insertChildText(lang);
    // A sequence element is made only when a name or number is given, and a second one named Later
    // always follows it; the expected results never mention Later, so only the first sequence is
    // read.
    if (seqName || seqNumber) {
        ldomNode* s = info->insertChildElement(ElemSequence);
        if (seqName) s->setAttributeValue(0, AttrName, LVString16(seqName));
        if (seqNumber) s->setAttributeValue(0, AttrNumber, LVString16(seqNumber));
        info->insertChildElement(ElemSequence)->setAttributeValue(0, AttrName, LVString16("Later"));
    }
    ldomNode* body = fb->insertChildElement(ElemBody);
    body->insertChildElement(ElemSection)->insertChildElement(ElemP)->insertChildText("Text.");
    doc->persist(TimeLimit());
    return doc;
}

TEST(DocMetadata, TitleLanguageAndAuthors) {
    // Expected below: the title loses its outer spaces and newline, " John " is trimmed, the
    // author with no parts is skipped, and the short form turns Petrovich into "P.".
    auto doc = fictionBook({{"Ivan", "Petrovich", "Sidorov"},
                            {" John ", nullptr, "Smith"},
                            {nullptr, nullptr, nullptr},
                            {"Anna", nullptr, nullptr}},
                           "  The \xD0\x9A\xD0\xBD\xD0\xB8\xD0\xB3\xD0\xB0\n", "ru", "Saga", "3");
    EXPECT_EQ(utf8(docBookTitle(doc.get())), "The \xD0\x9A\xD0\xBD\xD0\xB8\xD0\xB3\xD0\xB0");
    EXPECT_EQ(utf8(docLanguage(doc.get())), "ru");
    EXPECT_EQ(utf8(docAuthors(doc.get(), LVString16(), true)), "Ivan P. Sidorov, John Smith, Anna");
    EXPECT_EQ(utf8(docAuthors(doc.get(), LVString16("; "), false)),
              "Ivan Petrovich Sidorov; John Smith; Anna");
}

TEST(DocMetadata, AtMostSixteenAuthors) {
    std::vector<Author> many;
    std::vector<std::string> names;
    // The strings are all stored before many takes their c_str() pointers, so no later push_back
    // can move them and leave many pointing at freed memory.
    for (int i = 0; i < 20; ++i) names.push_back("A" + std::to_string(i));
    for (const std::string& n : names) many.push_back({n.c_str(), nullptr, nullptr});
    auto doc = fictionBook(many, "T", nullptr, nullptr, nullptr);
    std::string all = utf8(docAuthors(doc.get(), LVString16(","), false));
    // Twenty authors go in and only the first sixteen, A0 to A15, come out.
    EXPECT_EQ(all, "A0,A1,A2,A3,A4,A5,A6,A7,A8,A9,A10,A11,A12,A13,A14,A15");
}

TEST(DocMetadata, SeriesForms) {
    struct Case {
        const char* name;
        const char* number;
        const char* text;
        bool hasParts;
        int numberValue;
    };
    // A number that is not decimal, like IV, still shows in the text but yields 0. A missing or
    // blank name gives no series. In every case number ends as 0, not the -1 set before the call.
    const Case cases[] = {
        {"Saga", "3", "(Saga #3)", true, 3},
        {" Saga ", nullptr, "(Saga)", true, 0},
        {"Saga", "IV", "(Saga #IV)", true, 0},
        {nullptr, "3", "", false, 0},
        {"  ", "3", "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto doc = fictionBook({}, "T", nullptr, c.name, c.number);
        EXPECT_EQ(utf8(docSeries(doc.get())), c.text);
        LVString16 name;
        int32_t number = -1;
        EXPECT_EQ(docSeriesParts(doc.get(), name, number), c.hasParts);
        EXPECT_EQ(number, c.numberValue);
        if (c.hasParts) {
            EXPECT_EQ(utf8(name), "Saga");
        }
    }
}

// An html root has no FictionBook description, so every query on it must come back empty rather
// than fail.
TEST(DocMetadata, EmptyForOtherShapes) {
    auto doc = ldomDocument::create();
    doc->getRootNode()->insertChildElement(ElemHtml)->insertChildElement(ElemBody);
    EXPECT_TRUE(docBookTitle(doc.get()).empty());
    EXPECT_TRUE(docAuthors(doc.get(), LVString16(), true).empty());
    EXPECT_TRUE(docSeries(doc.get()).empty());
    auto bare = ldomDocument::create(false);  // no name tables at all
    EXPECT_TRUE(docLanguage(bare.get()).empty());
}

}  // namespace
