// Commands over the stylesheet engine: the compiled form of a stylesheet,
// and the rules that match one element of a book.
//
// Both print one rule per line:
//   RULE<TAB>SELECTOR<TAB>INTEGERS
// RULE is the rule's number in its stylesheet (text order, from 0), SELECTOR
// the selector as the engine understood it, INTEGERS the compiled
// declarations with the stop code 40 ("-" when the block compiled to
// nothing). A rule with several selectors gives one line per selector.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands.h"
#include "dom/ldomdocument.h"
#include "dom/ldomnode.h"
#include "dom/position.h"
#include "foundation/lvstring.h"
#include "layout/doc_styles.h"
#include "streams/container.h"
#include "streams/paths.h"
#include "view/lvdocview.h"

namespace cli {
namespace {

LVString16 absoluteName(const std::string& arg) {
    if (!arg.empty() && arg[0] != '/') {
        if (char* cwd = getcwd(nullptr, 0)) {
            std::string full = std::string(cwd) + "/" + arg;
            free(cwd);
            return localToWide(full.c_str());
        }
    }
    return localToWide(arg.c_str());
}

void printChain(const LVCssSelectorChain& chain, const lxmlDocBase* doc) {
    LVString8 line;
    line.appendNumber(chain.ruleIndex);
    line.append("\t");
    line.append(chain.toString(doc));
    line.append("\t");
    if (!chain.decl) {
        line.append("-");
    } else {
        const std::vector<int32_t>& ints = chain.decl->data();
        for (size_t i = 0; i < ints.size(); ++i) {
            if (i) line.append(" ");
            line.appendNumber(ints[i]);
        }
    }
    line.append("\n");
    fwrite(line.c_str(), 1, static_cast<size_t>(line.length()), stdout);
}

// Stylesheet text from a file (through its @import chain, relative to the
// file's folder) or from standard input (imports relative to the working
// folder).
int cmdCss(const Args& args) {
    Ref<ldomDocument> doc = ldomDocument::create();
    if (!doc) return kExitLoad;
    LVDocStyles& styles = installDocStyles(doc.get());
    if (args[0] == "-") {
        std::string text;
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, stdin)) > 0) text.append(buf, n);
        doc->setContainer(openDirectory(absoluteName("."), u"*"));
        styles.importStyleSheet(LVString16(), LVString8(text.c_str()));
    } else {
        LVString16 path = absoluteName(args[0]);
        ContainerHandle dir = openDirectory(extractPath(path, true), u"*");
        doc->setContainer(dir);
        if (!dir || !dir->OpenStream(extractFileName(path), OpenModeRead)) {
            fprintf(stderr, "vellumo-cli: cannot open %s\n", args[0].c_str());
            return kExitLoad;
        }
        styles.importStyleSheet(extractFileName(path));
    }
    for (const LVCssSelectorChain* chain : styles.styleSheet().chainsInTextOrder())
        printChain(*chain, doc.get());
    return kExitOk;
}

// The rules matching the element at PATH, in the order they apply, with the
// book's own stylesheets in force as when the book is styled: the default
// stylesheet, the document's stylesheet, and those of the fragments the
// element lies in.
int cmdCssMatch(const Args& args) {
    LVDocViewHandle view(new LVDocView());
    if (!view->LoadDocument(absoluteName(args[0]))) {
        if (!view->getLoadErrorMessage().empty())
            fprintf(stderr, "%s\n", encodeUtf8(view->getLoadErrorMessage()).c_str());
        else
            fprintf(stderr, "vellumo-cli: cannot open %s\n", args[0].c_str());
        return kExitLoad;
    }
    ldomDocument* doc = view->getDocument();
    LVDocStyles* styles = getDocStyles(doc);
    ldomNode* node = positionFromString(doc, localToWide(args[1].c_str())).getNode();
    if (node && node->isText()) node = node->getParentNode();
    if (!styles || !node) {
        fprintf(stderr, "vellumo-cli: css-match: no element at %s\n", args[1].c_str());
        return kExitUsage;
    }
    size_t depth = styles->stackDepth();
    styles->pushStyleSheet();
    styles->applyDocumentStyleSheet();
    std::vector<ldomNode*> path;
    for (ldomNode* n = node; n; n = n->getParentNode()) path.push_back(n);
    for (size_t i = path.size(); i-- > 0;)
        if (path[i]->getNodeId() == ElemDocFragment) styles->applyNodeStylesheet(path[i]);
    styles->styleSheet().forEachMatch(
        node, [&](const LVCssSelectorChain& chain) { printChain(chain, doc); });
    while (styles->stackDepth() > depth) styles->popStyleSheet();
    return kExitOk;
}

const CommandRegistration kCss({"css", "css FILE.css|-",
                                "print the compiled rules of a stylesheet (with its @import "
                                "chain): rule<TAB>selector<TAB>integers",
                                1, 1, cmdCss});
const CommandRegistration kCssMatch({"css-match", "css-match BOOK PATH",
                                     "print the rules that match the element at PATH "
                                     "(/body/p[2]...), in the order they apply",
                                     2, 2, cmdCssMatch});

}  // namespace
}  // namespace cli
