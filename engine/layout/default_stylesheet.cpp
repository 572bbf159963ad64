/*
 * Rule texts parsed one after another into a document's stylesheet: the base first, then the
 * additions that suit the document. Parsing appends, and an element's bucket runs in text order,
 * so an addition overrides an earlier rule only for the properties it sets and leaves the rest of
 * that rule in force. Rules that name no element, such as "[hidden]", run after every rule that
 * names one.
 */
#include "layout/default_stylesheet.h"

// Kept verbatim, including the misspelt and unknown properties, which the
// parser ignores like any other.
const char* const kDefaultStyleSheet =
    "image { text-align: center; text-indent: 0px } \n"
    "empty-line { height: 1em; } \n"
    "sub { vertical-align: sub; font-size: 70% }\n"
    "sup { vertical-align: super; font-size: 70% }\n"
    "body > image, section > image { text-align: center; margin-before: 1em; margin-after: 1em "
    "}\n"
    "p > image { display: inline }\n"
    "a { vertical-align: super; font-size: 80% }\n"
    "p { margin-top:0em; margin-bottom: 0em }\n"
    "text-author { font-weight: bold; font-style: italic; margin-left: 5%}\n"
    "empty-line { height: 1em }\n"
    "epigraph { margin-left: 30%; margin-right: 4%; text-align: left; text-indent: 1px; "
    "font-style: italic; margin-top: 15px; margin-bottom: 25px; font-family: Times New Roman, "
    "serif }\n"
    "strong, b { font-weight: bold }\n"
    "emphasis, i { font-style: italic }\n"
    "title { text-align: center; text-indent: 0px; font-size: 130%; font-weight: bold; "
    "margin-top: 10px; margin-bottom: 10px; font-family: Times New Roman, serif }\n"
    "subtitle { text-align: center; text-indent: 0px; font-size: 150%; margin-top: 10px; "
    "margin-bottom: 10px }\n"
    "title { page-break-before: always; page-break-inside: avoid; page-break-after: avoid; }\n"
    "body { text-align: justify; text-indent: 2em }\n"
    "cite { margin-left: 30%; margin-right: 4%; text-align: justyfy; text-indent: 0px;  "
    "margin-top: 20px; margin-bottom: 20px; font-family: Times New Roman, serif }\n"
    "td, th { text-indent: 0px; font-size: 80%; margin-left: 2px; margin-right: 2px; "
    "margin-top: 2px; margin-bottom: 2px; text-align: left; padding: 5px }\n"
    "th { font-weight: bold }\n"
    "table > caption { padding: 5px; text-indent: 0px; font-size: 80%; font-weight: bold; "
    "text-align: left; background-color: #AAAAAA }\n"
    "body[name=\"notes\"] { font-size: 70%; }\n"
    "body[name=\"notes\"]  section[id] { text-align: left; }\n"
    "body[name=\"notes\"]  section[id] title { display: block; text-align: left; font-size: "
    "110%; font-weight: bold; page-break-before: auto; page-break-inside: auto; "
    "page-break-after: auto; }\n"
    "body[name=\"notes\"]  section[id] title p { text-align: left; display: inline }\n"
    "body[name=\"notes\"]  section[id] empty-line { display: inline }\n"
    "code, pre { display: block; white-space: pre; font-family: \"Courier New\", monospace }\n";

// This is parsed after the base, so "code { display: inline }" replaces only the display of the
// base's "code, pre" rule. Code keeps its pre white-space and monospace family but no longer
// breaks the line, and pre stays a block.
const char* const kHtmlStyleSheetAdditions =
    "h1, h2, h3, h4, h5, h6 { font-weight: bold; text-indent: 0px; margin-top: 0.6em; "
    "margin-bottom: 0.4em; page-break-after: avoid; page-break-inside: avoid }\n"
    "h1 { font-size: 150% }\n"
    "h2 { font-size: 130% }\n"
    "h3 { font-size: 115% }\n"
    "code { display: inline }\n"
    "ruby, rb, rt, rp { display: inline }\n"
    "ul, ol { margin-left: 1.5em; text-indent: 0px }\n"
    "li { text-indent: 0px }\n";

// "[hidden]" names no element, so it lands in slot 0 and runs after each element's own bucket. Its
// display none therefore wins over "code, pre { display: block }" or any display an addition sets,
// whatever the order of the texts.
const char* const kBookStyleSheetAdditions =
    "DocFragment { page-break-before: always }\n"
    "[hidden] { display: none }\n";

// The first line comes after the base's "a" rule, so it puts links back on the baseline at 100%.
// The ~= test then raises only links whose space-separated type holds the word noteref, e.g.
// type="noteref footnote". Cite becomes inline and takes the inherited font family instead of the
// base's serif, while its base margins stay.
const char* const kHtmlBookStyleSheetAdditions =
    "a { vertical-align: baseline; font-size: 100% }\n"
    "a[type~=\"noteref\"] { vertical-align: super; font-size: 80% }\n"
    "cite { display: inline; font-style: italic; font-family: inherit }\n"
    "em, i, dfn, var, address { font-style: italic }\n"
    "u, ins { text-decoration: underline }\n"
    "s, strike, del { text-decoration: line-through }\n"
    "small { font-size: 83% }\n"
    "big { font-size: 117% }\n"
    "tt, kbd, samp { font-family: monospace }\n"
    "font, small, big, u, s, strike, tt, abbr, acronym, kbd, samp, var, dfn, ins, del, bdo, "
    "bdi, label, nobr, mark, time, ruby, rt, rp, wbr { display: inline }\n"
    "article, aside, nav, header, footer, figure, figcaption, main, address, center, details, "
    "summary, hgroup, dir, menu, fieldset, legend { display: block }\n"
    "center { text-align: center }\n"
    "blockquote { margin-left: 2em; margin-right: 2em; margin-top: 0.5em; margin-bottom: 0.5em }\n";

// Here the note test is exact: type="note" matches but type="note x" does not. The descendant
// rules come after the base's title and text-author rules, so a poem or stanza title gets
// page-break-before auto instead of always, and an author under an epigraph, poem or cite loses
// the base's 5% left margin.
const char* const kFictionBookStyleSheetAdditions =
    "a { vertical-align: baseline; font-size: 100% }\n"
    "a[type=\"note\"] { vertical-align: super; font-size: 80% }\n"
    "poem { margin-left: 15%; margin-top: 1em; margin-bottom: 1em; text-align: left; "
    "text-indent: 0px }\n"
    "stanza { margin-top: 0.5em; margin-bottom: 0.5em; text-align: left; text-indent: 0px }\n"
    "v { text-align: left; text-indent: 2em hanging }\n"
    "poem title, poem subtitle, stanza title, stanza subtitle { text-align: left; text-indent: "
    "0px; font-size: 100%; font-weight: bold; page-break-before: auto }\n"
    "epigraph text-author, poem text-author, cite text-author { text-align: right; margin-left: "
    "0px }\n";
