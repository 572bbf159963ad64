#include "formats/kf8import.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "dom/imagenames.h"
#include "dom/ldomdocument.h"
#include "dom/toc.h"
#include "dom/writer.h"
#include "formats/epubfmt.h"
#include "formats/mobiindex.h"
#include "formats/xmlparser.h"
#include "foundation/log.h"
#include "streams/memstream.h"

namespace {

// A skeleton holding more fragments than this is taken as malformed.
constexpr uint32_t kMaxFragmentsPerSkeleton = 20000;

std::string partName(size_t i) {
    char buf[32];
    snprintf(buf, sizeof buf, "part%04zu.html", i);
    return buf;
}

// Where a fragment's text landed: its part and offset there.
struct Placed {
    size_t part = 0;
    size_t offset = 0;
    bool known = false;
};

bool readText(PDBFile& file, std::string& text) {
    text.resize(static_cast<size_t>(file.GetSize()));
    if (file.Seek(0, SeekFromStart, nullptr) != ResultOk) return false;
    size_t done = 0;
    while (done < text.size()) {
        lvsize_t got = 0;
        if (file.Read(&text[done], static_cast<lvsize_t>(text.size() - done), &got) != ResultOk ||
            got == 0)
            return false;
        done += got;
    }
    file.Seek(0, SeekFromStart, nullptr);
    return true;
}

// The value of attribute name inside the tag text [a, b); npos when absent.
size_t findAttribute(const std::string& s, size_t a, size_t b, const char* name, size_t* valueEnd) {
    size_t n = std::strlen(name);
    for (size_t i = a; i + n + 2 <= b; ++i) {
        if (s.compare(i, n, name) != 0) continue;
        if (i > a && !(s[i - 1] == ' ' || s[i - 1] == '\t' || s[i - 1] == '\n')) continue;
        size_t j = i + n;
        if (j >= b || s[j] != '=') continue;
        ++j;
        if (j >= b || (s[j] != '"' && s[j] != '\'')) continue;
        char q = s[j];
        size_t e = s.find(q, j + 1);
        if (e == std::string::npos || e >= b) return std::string::npos;
        *valueEnd = e;
        return j + 1;
    }
    return std::string::npos;
}

// Replaces every kindle:embed:XXXX[?mime=...] reference of s with the name
// of the container item: resource XXXX (base 32, from 1) is the record
// XXXX - 1 after the first image record.
void rewriteEmbeds(std::string& s) {
    static const char kEmbed[] = "kindle:embed:";
    size_t at = 0;
    while ((at = s.find(kEmbed, at)) != std::string::npos) {
        size_t d = at + sizeof kEmbed - 1, e = d;
        while (e < s.size() && std::isalnum(static_cast<unsigned char>(s[e]))) ++e;
        size_t end = e;
        if (end < s.size() && s[end] == '?')
            while (end < s.size() && s[end] != '"' && s[end] != '\'' && s[end] != ')' &&
                   s[end] != ' ')
                ++end;
        uint32_t n = 0;
        if (!mobi::parseBase32(s.data() + d, e - d, &n) || n == 0) {
            at = e;
            continue;
        }
        // Fonts (by their mime type) are FONT records, the rest images.
        bool font = s.compare(e, 6, "?mime=") == 0 &&
                    s.substr(e, end - e).find("font") != std::string::npos;
        LVString16 item = font ? mobiFontName(static_cast<int64_t>(n) - 1)
                               : mobiImageName(static_cast<int64_t>(n) - 1);
        std::string name = encodeUtf8(item).c_str();
        s.replace(at, end - at, name);
        at += name.size();
    }
}

}  // namespace

bool kf8Reassemble(PDBFile& file, Kf8Book& out, std::string& error) {
    out = Kf8Book();
    std::string raw;
    if (!readText(file, raw)) {
        error = "the text cannot be read";
        return false;
    }
    const Kf8Indexes& ix = file.kf8();
    if (ix.fdst >= 0) {
        std::vector<uint8_t> rec;
        if (!file.readRecord(ix.fdst, rec) ||
            !mobi::parseFdst(rec.data(), rec.size(), raw.size(), out.flows)) {
            error = "malformed FDST record";
            return false;
        }
    } else {
        out.flows.emplace_back(0, static_cast<uint32_t>(raw.size()));
    }
    mobi::Index skel, frag;
    if (ix.skeleton < 0 || !mobi::readIndex(file, ix.skeleton, skel) || skel.entries.empty()) {
        error = "missing or malformed skeleton index";
        return false;
    }
    if (ix.fragment < 0 || !mobi::readIndex(file, ix.fragment, frag)) {
        error = "missing or malformed fragment index";
        return false;
    }
    out.skeletonCount = skel.entries.size();
    out.fragmentCount = frag.entries.size();
    const uint64_t flow0End = out.flows[0].second;
    std::vector<Placed> placed(frag.entries.size());
    size_t next = 0;
    for (size_t i = 0; i < skel.entries.size(); ++i) {
        const mobi::IndexEntry& se = skel.entries[i];
        uint64_t count = se.value(1), start = se.value(6, 0), len = se.value(6, 1);
        if (count > kMaxFragmentsPerSkeleton || count > frag.entries.size() - next ||
            start + len > flow0End) {
            error = "skeleton " + std::to_string(i) + " lies outside the text";
            return false;
        }
        std::string part = raw.substr(static_cast<size_t>(start), static_cast<size_t>(len));
        uint64_t base = start + len;
        std::vector<size_t> inPart;
        for (uint64_t k = 0; k < count; ++k, ++next) {
            const mobi::IndexEntry& fe = frag.entries[next];
            uint64_t insert = std::strtoull(fe.label.c_str(), nullptr, 10);
            uint64_t flen = fe.value(6, 1);
            if (insert < start || insert - start > part.size() || base + flen > flow0End) {
                error = "fragment " + std::to_string(next) + " lies outside its skeleton";
                return false;
            }
            size_t at = static_cast<size_t>(insert - start);
            for (size_t p : inPart)
                if (placed[p].offset >= at) placed[p].offset += static_cast<size_t>(flen);
            part.insert(at, raw, static_cast<size_t>(base), static_cast<size_t>(flen));
            placed[next] = {i, at, true};
            inPart.push_back(next);
            base += flen;
        }
        out.parts.emplace_back(partName(i), std::move(part));
    }

    // Link and contents targets: (part, offset) -> id, adding ids where the
    // target element has none.
    std::map<std::pair<size_t, size_t>, std::string> ids;
    auto targetOf = [&](uint32_t fid, uint32_t off) -> std::string {
        if (fid >= placed.size() || !placed[fid].known) return std::string();
        size_t partIndex = placed[fid].part;
        const std::string& s = out.parts[partIndex].second;
        size_t pos = placed[fid].offset + off;
        if (pos > s.size()) return std::string();
        size_t lt = s.find('<', pos);
        if (lt == std::string::npos || lt + 1 >= s.size() || s[lt + 1] == '/')
            return out.parts[partIndex].first;
        auto key = std::make_pair(partIndex, lt);
        auto it = ids.find(key);
        if (it == ids.end()) {
            size_t gt = s.find('>', lt);
            size_t ve = 0;
            size_t v =
                gt == std::string::npos ? std::string::npos : findAttribute(s, lt, gt, "id", &ve);
            std::string id = v != std::string::npos
                                 ? s.substr(v, ve - v)
                                 : "kf8pos" + std::to_string(partIndex) + "_" + std::to_string(lt);
            it = ids.emplace(key, id).first;
        }
        return out.parts[partIndex].first + "#" + it->second;
    };
    auto parsePos = [&](const std::string& s, size_t at, size_t* end, std::string& target) {
        // kindle:pos:fid:XXXX:off:YYYYYYYYYY
        static const char kPos[] = "kindle:pos:fid:";
        size_t d = at + sizeof kPos - 1, e = d;
        while (e < s.size() && std::isalnum(static_cast<unsigned char>(s[e]))) ++e;
        uint32_t fid = 0, off = 0;
        bool ok = mobi::parseBase32(s.data() + d, e - d, &fid);
        if (ok && s.compare(e, 5, ":off:") == 0) {
            size_t o = e + 5, oe = o;
            while (oe < s.size() && std::isalnum(static_cast<unsigned char>(s[oe]))) ++oe;
            ok = mobi::parseBase32(s.data() + o, oe - o, &off);
            e = oe;
        } else {
            ok = false;
        }
        *end = e;
        target = ok ? targetOf(fid, off) : std::string();
        return ok;
    };

    // The contents: NCX entries with tag 3 (label), 4 (depth), 21 (parent)
    // and 6 (fid, offset).
    if (ix.ncx >= 0) {
        mobi::Index ncx;
        if (mobi::readIndex(file, ix.ncx, ncx)) {
            out.ncxEntries = ncx.entries.size();
            for (const mobi::IndexEntry& e : ncx.entries) {
                Kf8TocEntry t;
                t.label = ncx.cncxString(e.value(3));
                t.depth = static_cast<int>(std::min<uint32_t>(e.value(4), 64));
                uint32_t parent = e.value(21, 0, UINT32_MAX);
                t.parent = parent < out.toc.size() ? static_cast<int>(parent) : -1;
                if (e.has(6)) t.target = targetOf(e.value(6, 0), e.value(6, 1));
                out.toc.push_back(std::move(t));
            }
        } else {
            LOG_WARN("KF8: malformed NCX index; the book has no table of contents");
        }
    }

    // Links, collected before any text moves.
    struct Link {
        size_t at, end;
        std::string target;
    };
    std::vector<std::vector<Link>> links(out.parts.size());
    for (size_t i = 0; i < out.parts.size(); ++i) {
        const std::string& s = out.parts[i].second;
        size_t at = 0;
        while ((at = s.find("kindle:pos:fid:", at)) != std::string::npos) {
            size_t end = at;
            std::string target;
            parsePos(s, at, &end, target);
            if (target.empty())
                ++out.linksUnresolved;
            else
                ++out.linksResolved;
            links[i].push_back({at, end, target});
            at = end;
        }
    }
    // Ids, then links, each from the end of the part so that earlier
    // offsets stay valid.
    for (size_t i = 0; i < out.parts.size(); ++i) {
        std::string& s = out.parts[i].second;
        struct Edit {
            size_t at, end;
            std::string text;
        };
        std::vector<Edit> edits;
        for (const Link& l : links[i])
            edits.push_back({l.at, l.end, l.target.empty() ? std::string("#") : l.target});
        for (const auto& [key, id] : ids) {
            if (key.first != i) continue;
            size_t gt = s.find('>', key.second), ve = 0;
            if (gt == std::string::npos ||
                findAttribute(s, key.second, gt, "id", &ve) != std::string::npos)
                continue;
            size_t nameEnd = key.second + 1;
            while (nameEnd < gt && !std::isspace(static_cast<unsigned char>(s[nameEnd])) &&
                   s[nameEnd] != '/')
                ++nameEnd;
            edits.push_back({nameEnd, nameEnd, " id=\"" + id + "\""});
        }
        std::sort(edits.begin(), edits.end(),
                  [](const Edit& a, const Edit& b) { return a.at > b.at; });
        for (const Edit& e : edits) s.replace(e.at, e.end - e.at, e.text);
    }

    // Style sheets: a link to a text/css flow becomes a style element with
    // the flow's text.
    for (auto& [name, s] : out.parts) {
        size_t at = 0;
        while ((at = s.find("<link", at)) != std::string::npos) {
            size_t gt = s.find('>', at);
            if (gt == std::string::npos) break;
            size_t ve = 0, v = findAttribute(s, at, gt, "href", &ve);
            uint32_t flow = 0;
            static const char kFlow[] = "kindle:flow:";
            if (v == std::string::npos || s.compare(v, sizeof kFlow - 1, kFlow) != 0) {
                at = gt;
                continue;
            }
            size_t d = v + sizeof kFlow - 1, e = d;
            while (e < ve && std::isalnum(static_cast<unsigned char>(s[e]))) ++e;
            std::string css;
            if (mobi::parseBase32(s.data() + d, e - d, &flow) && flow > 0 &&
                flow < out.flows.size() && s.find("text/css", v) < ve)
                css = raw.substr(out.flows[flow].first,
                                 out.flows[flow].second - out.flows[flow].first);
            std::string style = "<style type=\"text/css\">" + css + "</style>";
            s.replace(at, gt + 1 - at, style);
            at += style.size();
        }
        rewriteEmbeds(s);
    }
    return true;
}

bool kf8Import(PDBFile& file, ldomDocument* doc, LVParserProgressListener* progress) {
    Kf8Book book;
    std::string error;
    if (!kf8Reassemble(file, book, error)) {
        LOG_WARN("KF8: %s; reading the raw text", error.c_str());
        return false;
    }
    ldomDocumentWriterFilter writer(doc);
    ldomDocumentFragmentWriter fragments(&writer, LVString16("body"), LVString16("DocFragment"),
                                         LVString16(book.parts[0].first.c_str()));
    for (size_t i = 0; i < book.parts.size(); ++i)
        fragments.addPath(LVString16(book.parts[i].first.c_str()),
                          LVString16(("_doc_fragment_" + std::to_string(i)).c_str()));
    writer.OnStart(nullptr);
    for (auto& [name, text] : book.parts) {
        StreamHandle s =
            createMemoryStream(text.data(), static_cast<lvsize_t>(text.size()), true, OpenModeRead);
        if (!s) continue;
        s->SetName(LVString16(name.c_str()));
        fragments.setCodeBase(LVString16(name.c_str()));
        LVHTMLParser parser(s, &fragments);
        parser.setProgressCallback(progress);
        parser.SetCharset(file.mobiEncoding() == 1252 ? "windows-1252" : "utf-8");
        parser.CheckFormat();
        parser.Parse();
    }
    writer.OnStop();

    // Embedded fonts: the @font-face rules of the inlined style sheets name
    // the book's FONT records ("mobi_font_N" after the embed rewriting).
    std::vector<ldomEmbeddedFont> fonts;
    static const char kStyleOpen[] = "<style type=\"text/css\">";
    for (const auto& [name, text] : book.parts) {
        size_t at = 0;
        while ((at = text.find(kStyleOpen, at)) != std::string::npos) {
            at += sizeof kStyleOpen - 1;
            size_t end = text.find("</style>", at);
            if (end == std::string::npos) end = text.size();
            parseFontFaces(LVString8(text.substr(at, end - at).c_str()), LVString16(), fonts);
            at = end;
        }
    }
    for (ldomEmbeddedFont& f : fonts) {
        // Style sheets name their embeds without a mime type, so the rewriting
        // took them for images; a font face's source is always a FONT record.
        static const LVString16 kImage(kMobiImagePrefix);
        if (f.url.hasPrefix(kImage))
            f.url = LVString16(kMobiFontPrefix) + f.url.substr(kImage.length());
        bool known = false;
        for (const ldomEmbeddedFont& g : doc->embeddedFonts())
            known = known || (g.url == f.url && g.bold == f.bold && g.italic == f.italic);
        if (!known) doc->embeddedFonts().push_back(f);
    }

    // The contents, nested by the parent links (which always point back).
    if (ldomTocItem* root = doc->getToc()) {
        std::vector<ldomTocItem*> items(book.toc.size(), nullptr);
        for (size_t i = 0; i < book.toc.size(); ++i) {
            const Kf8TocEntry& t = book.toc[i];
            ldomTocItem* parent = t.parent >= 0 && items[static_cast<size_t>(t.parent)]
                                      ? items[static_cast<size_t>(t.parent)]
                                      : root;
            LVString16 path;
            if (!t.target.empty()) {
                LVString16 href = fragments.convertHref(LVString16(t.target.c_str()));
                path = href;
            }
            items[i] = parent->addChild(decodeUtf8(t.label.data(), t.label.size()), path);
        }
    }
    return true;
}
