/*
 * Builds the predefined element, attribute and namespace tables, and the NameIdMap that turns
 * names into 16-bit ids and back. A map is first filled by loadTable with rows whose ids lie below
 * its first free id. After that it grows through idByName, which hands out counter ids and falls
 * back to kFallbackId once the counter reaches it. Each name lives both in byId_ (indexed by id)
 * and in index_ (keyed by name), and store keeps the two in step. serialize and deserialize write
 * and read the whole map with a CRC check, predefined and allocated entries alike.
 */
#include "dom/nametables.h"

#include <functional>
#include <string_view>

#include "foundation/log.h"
#include "foundation/serialbuf.h"

namespace {

// Element defaults, one record per group of elements that share them.
constexpr ElementDefProps kTextBlock{true, false, DisplayBlock, WhiteSpaceNormal};
// Fields in order are allowText, isObject, display, whiteSpace; kBlock differs from kTextBlock
// only in refusing direct text.
constexpr ElementDefProps kBlock{false, false, DisplayBlock, WhiteSpaceNormal};
constexpr ElementDefProps kHiddenText{true, false, DisplayNone, WhiteSpaceNormal};
constexpr ElementDefProps kHidden{false, false, DisplayNone, WhiteSpaceNormal};
constexpr ElementDefProps kObject{false, true, DisplayInline, WhiteSpaceNormal};
// List items take white-space from their parent instead of resetting it to normal.
constexpr ElementDefProps kListItem{true, false, DisplayListItem, WhiteSpaceInherit};
constexpr ElementDefProps kPreBlock{true, false, DisplayBlock, WhiteSpacePre};
constexpr ElementDefProps kInline{true, false, DisplayInline, WhiteSpaceNormal};
constexpr ElementDefProps kPreInline{true, false, DisplayInline, WhiteSpacePre};
constexpr ElementDefProps kTable{false, false, DisplayTable, WhiteSpaceNormal};
constexpr ElementDefProps kTableCaption{true, false, DisplayTableCaption, WhiteSpaceNormal};
constexpr ElementDefProps kTableColumn{false, false, DisplayTableColumn, WhiteSpaceNormal};
constexpr ElementDefProps kTableColumnGroup{false, false, DisplayTableColumnGroup,
                                            WhiteSpaceNormal};
constexpr ElementDefProps kTableRow{false, false, DisplayTableRow, WhiteSpaceNormal};
constexpr ElementDefProps kTableRowGroup{false, false, DisplayTableRowGroup, WhiteSpaceNormal};
constexpr ElementDefProps kTableHeaderGroup{false, false, DisplayTableHeaderGroup,
                                            WhiteSpaceNormal};
constexpr ElementDefProps kTableFooterGroup{false, false, DisplayTableFooterGroup,
                                            WhiteSpaceNormal};
constexpr ElementDefProps kTableCell{true, false, DisplayTableCell, WhiteSpaceNormal};

}  // namespace

// Each row carries its own id, so the order of rows does not decide ids; the name is what findId
// matches, and a name repeated within this table would be refused by addPredefined and reported by
// loadTable.
const NameTableRow ElementTypeTable[] = {
    {ElemAutoBoxing, "autoBoxing", &kTextBlock},
    {ElemXmlDecl, "?xml", &kBlock},
    {ElemXmlStylesheetPI, "?xml-stylesheet", &kBlock},
    {ElemFictionBook, "FictionBook", &kBlock},
    {ElemGenre, "genre", &kHiddenText},
    {ElemAnnotation, "annotation", &kBlock},
    {ElemId, "id", &kTextBlock},
    {ElemVersion, "version", &kTextBlock},
    {ElemOutput, "output", &kBlock},
    {ElemPart, "part", &kBlock},
    {ElemParam, "param", &kBlock},
    {ElemBody, "body", &kTextBlock},
    {ElemP, "p", &kTextBlock},
    {ElemCoverpage, "coverpage", &kBlock},
    {ElemImage, "image", &kObject},
    {ElemImg, "img", &kObject},
    {ElemLang, "lang", &kTextBlock},
    {ElemSection, "section", &kBlock},
    {ElemForm, "form", &kHiddenText},
    {ElemBinary, "binary", &kHiddenText},
    {ElemTextAuthor, "text-author", &kTextBlock},
    {ElemDiv, "div", &kTextBlock},
    {ElemSvg, "svg", &kBlock},
    {ElemDl, "dl", &kBlock},
    {ElemDt, "dt", &kTextBlock},
    {ElemDd, "dd", &kTextBlock},
    {ElemOl, "ol", &kBlock},
    {ElemUl, "ul", &kBlock},
    {ElemLi, "li", &kListItem},
    {ElemH1, "h1", &kTextBlock},
    {ElemH2, "h2", &kTextBlock},
    {ElemH3, "h3", &kTextBlock},
    {ElemH4, "h4", &kTextBlock},
    {ElemH5, "h5", &kTextBlock},
    {ElemH6, "h6", &kTextBlock},
    {ElemPre, "pre", &kPreBlock},
    {ElemBlockquote, "blockquote", &kTextBlock},
    {ElemEm, "em", &kInline},
    {ElemQ, "q", &kInline},
    {ElemSpan, "span", &kInline},
    {ElemBr, "br", &kInline},
    {ElemTitle, "title", &kTextBlock},
    {ElemB, "b", &kInline},
    {ElemI, "i", &kInline},
    {ElemStrikethrough, "strikethrough", &kInline},
    {ElemSub, "sub", &kInline},
    {ElemSup, "sup", &kInline},
    {ElemStyle, "style", &kInline},
    {ElemStrong, "strong", &kInline},
    {ElemEmphasis, "emphasis", &kInline},
    {ElemCode, "code", &kPreInline},
    {ElemA, "a", &kInline},
    {ElemHtml, "html", &kBlock},
    {ElemHead, "head", &kBlock},
    {ElemHr, "hr", &kBlock},
    {ElemTable, "table", &kTable},
    {ElemCaption, "caption", &kTableCaption},
    {ElemCol, "col", &kTableColumn},
    {ElemColgroup, "colgroup", &kTableColumnGroup},
    {ElemTr, "tr", &kTableRow},
    {ElemTbody, "tbody", &kTableRowGroup},
    {ElemThead, "thead", &kTableHeaderGroup},
    {ElemTfoot, "tfoot", &kTableFooterGroup},
    {ElemTh, "th", &kTableCell},
    {ElemTd, "td", &kTableCell},
    {ElemCite, "cite", &kTextBlock},
    {ElemV, "v", &kTextBlock},
    {ElemStanza, "stanza", &kBlock},
    {ElemEpigraph, "epigraph", &kBlock},
    {ElemSubtitle, "subtitle", &kTextBlock},
    {ElemPoem, "poem", &kBlock},
    {ElemEmptyLine, "empty-line", &kBlock},
    {ElemHistory, "history", &kTextBlock},
    {ElemAuthor, "author", &kBlock},
    {ElemDate, "date", &kTextBlock},
    {ElemYear, "year", &kTextBlock},
    {ElemSequence, "sequence", &kTextBlock},
    {ElemStylesheet, "stylesheet", &kHiddenText},
    {ElemDescription, "description", &kHidden},
    {ElemTitleInfo, "title-info", &kBlock},
    {ElemSrcTitleInfo, "src-title-info", &kBlock},
    {ElemDocumentInfo, "document-info", &kBlock},
    {ElemPublishInfo, "publish-info", &kBlock},
    {ElemCustomInfo, "custom-info", &kTextBlock},
    {ElemHomePage, "home-page", &kTextBlock},
    {ElemSrcUrl, "src-url", &kTextBlock},
    {ElemEmail, "email", &kTextBlock},
    {ElemBookTitle, "book-title", &kTextBlock},
    {ElemProgramUsed, "program-used", &kTextBlock},
    {ElemFirstName, "first-name", &kInline},
    {ElemMiddleName, "middle-name", &kInline},
    {ElemLastName, "last-name", &kInline},
    {ElemSrcOcr, "src-ocr", &kTextBlock},
    {ElemBookName, "book-name", &kTextBlock},
    {ElemPublisher, "publisher", &kTextBlock},
    {ElemCity, "city", &kTextBlock},
    {ElemIsbn, "isbn", &kTextBlock},
    {ElemNickname, "nickname", &kTextBlock},
    {ElemKeywords, "keywords", &kTextBlock},
    {ElemDocFragment, "DocFragment", &kBlock},
    {0, nullptr, nullptr},
};

// Attributes carry no layout defaults, so every props is null and propsById returns null for them.
const NameTableRow AttributeTypeTable[] = {
    {AttrId, "id", nullptr},
    {AttrClass, "class", nullptr},
    {AttrValue, "value", nullptr},
    {AttrName, "name", nullptr},
    {AttrNumber, "number", nullptr},
    {AttrHref, "href", nullptr},
    {AttrType, "type", nullptr},
    {AttrMode, "mode", nullptr},
    {AttrPrice, "price", nullptr},
    {AttrStyle, "style", nullptr},
    {AttrWidth, "width", nullptr},
    {AttrHeight, "height", nullptr},
    {AttrColspan, "colspan", nullptr},
    {AttrRowspan, "rowspan", nullptr},
    {AttrAlign, "align", nullptr},
    {AttrValign, "valign", nullptr},
    {AttrCurrency, "currency", nullptr},
    {AttrVersion, "version", nullptr},
    {AttrEncoding, "encoding", nullptr},
    {AttrL, "l", nullptr},
    {AttrXmlns, "xmlns", nullptr},
    {AttrGenre, "genre", nullptr},
    {AttrXlink, "xlink", nullptr},
    {AttrLink, "link", nullptr},
    {AttrXsi, "xsi", nullptr},
    {AttrSchemaLocation, "schemaLocation", nullptr},
    {AttrInclude, "include", nullptr},
    {AttrIncludeAll, "include-all", nullptr},
    {AttrContentType, "content-type", nullptr},
    {AttrStyleSheet, "StyleSheet", nullptr},
    {AttrTitle, "title", nullptr},
    {AttrSubtitle, "subtitle", nullptr},
    {AttrSuptitle, "suptitle", nullptr},
    {0, nullptr, nullptr},
};

const NameTableRow NamespaceTypeTable[] = {
    {NsL, "l", nullptr},         {NsXsi, "xsi", nullptr}, {NsXmlns, "xmlns", nullptr},
    {NsXlink, "xlink", nullptr}, {NsXs, "xs", nullptr},   {0, nullptr, nullptr},
};

size_t NameIdMap::NameHash::operator()(const LVString16& s) const {
    // Hashes the length() UTF-16 code units of the string, so two strings with equal contents land
    // in the same bucket.
    return std::hash<std::u16string_view>()(
        std::u16string_view(s.c_str(), static_cast<size_t>(s.length())));
}

NameIdMap::NameIdMap(uint16_t firstFreeId, size_t initialCapacity, const char* fallbackName)
    : firstFreeId_(firstFreeId), nextId_(firstFreeId), fallbackName_(fallbackName) {
    // Only byId_ is reserved; nextId_ starts at firstFreeId, so the first created name gets that
    // id.
    byId_.reserve(initialCapacity);
}

void NameIdMap::clear() {
    byId_.clear();
    index_.clear();
    props_.clear();
    // Dropping props_ invalidates every pointer earlier returned by propsById, and the predefined
    // rows are gone too, so loadTable has to run again before predefined ids resolve.
    nextId_ = firstFreeId_;
    overflowCount_ = 0;
}

void NameIdMap::store(uint16_t id, const LVString16& name, const ElementDefProps* props) {
    // Grows with 16 spare slots so a run of consecutive new ids does not resize on each call;
    // slots between stored ids stay as empty names with null props.
    if (id >= byId_.size()) byId_.resize(static_cast<size_t>(id) + 16);
    Entry& e = byId_[id];
    e.name = name;
    if (props) {
        // The defaults are copied into a deque, whose push_back keeps earlier elements in place,
        // so each Entry::props stays valid while more names are added.
        props_.push_back(*props);
        e.props = &props_.back();
    }
    // emplace leaves an existing key untouched, so callers check findId first; every caller passes
    // a non-empty name, which keeps index_.size() equal to the count of named slots that serialize
    // writes.
    index_.emplace(name, id);
}

uint16_t NameIdMap::findId(const LVString16& name) const {
    if (name.empty()) return 0;
    auto it = index_.find(name);
    if (it != index_.end()) return it->second;
    // The fallback name is not in index_, yet it resolves to kFallbackId so that findId and
    // nameById agree on it.
    if (name == fallbackName_) return kFallbackId;
    return 0;
}

uint16_t NameIdMap::idByName(const LVString16& name, bool create) {
    uint16_t id = findId(name);
    // Known names, lookups without create and empty names return here; only an unknown non-empty
    // name with create gets a new id.
    if (id || !create || name.empty()) return id;
    // With firstFreeId 1000, ids 1000 through 0xFFFE are handed out; once nextId_ reaches 0xFFFF,
    // each further new name returns kFallbackId, only the first such name is logged, and
    // overflowCount_ counts them all.
    if (nextId_ >= kFallbackId) {
        // Every id is taken: map the name to the fallback instead of letting
        // the counter wrap into the predefined range.
        if (overflowCount_++ == 0)
            LOG_WARN("name table is full: '%s' and later new names share id %u",
                     encodeUtf8(name).c_str(), kFallbackId);
        return kFallbackId;
    }
    id = nextId_++;
    // Names created here get no element defaults, so propsById returns null for them.
    store(id, name, nullptr);
    return id;
}

uint16_t NameIdMap::idByName(const char* utf8Name, bool create) {
    // Null and empty C strings give 0 without building a string; any other text is converted from
    // UTF-8 and looked up as above.
    if (!utf8Name || !*utf8Name) return 0;
    return idByName(LVString16(utf8Name), create);
}

LVString16 NameIdMap::nameById(uint16_t id) const {
    if (id == kFallbackId) return fallbackName_;
    if (id < byId_.size()) return byId_[id].name;
    return LVString16();
}

const ElementDefProps* NameIdMap::propsById(uint16_t id) const {
    return id < byId_.size() ? byId_[id].props : nullptr;
}

bool NameIdMap::addPredefined(uint16_t id, const LVString16& name, const ElementDefProps* props) {
    // Id 0 serves as the unknown and end-of-table marker, and ids from firstFreeId up belong to
    // the counter, so predefined rows must lie in between.
    if (id == 0 || id >= firstFreeId_ || name.empty()) return false;
    if (findId(name) != 0 || (id < byId_.size() && !byId_[id].name.empty())) return false;
    store(id, name, props);
    return true;
}

bool NameIdMap::loadTable(const NameTableRow* table) {
    bool ok = true;
    // A null table ends the loop at once and yields true; a refused row is logged and skipped, and
    // the remaining rows are still added.
    for (const NameTableRow* row = table; row && row->id != 0; ++row) {
        if (!addPredefined(row->id, LVString16(row->name), row->props)) {
            LOG_ERROR("predefined name '%s' (id %u) was refused", row->name ? row->name : "",
                      row->id);
            ok = false;
        }
    }
    return ok;
}

// ---- stored form ---------------------------------------------------------------------

namespace {
// Display and white-space values an element default may hold.
constexpr uint8_t kMaxDisplay = DisplayNone;
// deserialize rejects a display above DisplayNone (17) or a white-space above WhiteSpaceNowrap
// (3); values within those bounds that have no enum name still pass.
constexpr uint8_t kMaxWhiteSpace = WhiteSpaceNowrap;
}  // namespace

bool NameIdMap::serialize(SerialBuffer& buf) const {
    // The CRC covers the bytes from this position through the last entry, so the trailing next id
    // lies outside it.
    size_t start = buf.pos();
    buf.writeTag("IMAP");
    buf.write16(static_cast<uint16_t>(index_.size()));
    // Id 0 is never stored, so the scan starts at 1 and writes entries, predefined ones included,
    // in ascending id order, matching the count written above.
    for (size_t id = 1; id < byId_.size(); ++id) {
        const Entry& e = byId_[id];
        if (e.name.empty()) continue;
        buf.writeTag("IDMI");
        buf.write16(static_cast<uint16_t>(id));
        buf.writeString(e.name);
        buf.write8(e.props ? 1 : 0);
        if (e.props) {
            buf.write8(e.props->display);
            buf.write8(e.props->whiteSpace);
            buf.writeBool(e.props->allowText);
            buf.writeBool(e.props->isObject);
        }
    }
    buf.writeCrc(buf.pos() - start);
    buf.write16(nextId_);
    return !buf.error();
}

bool NameIdMap::deserialize(SerialBuffer& buf) {
    // Clearing first means every early return leaves an empty map rather than a mix of old and
    // stored names.
    clear();
    size_t start = buf.pos();
    uint16_t count = 0;
    if (!buf.verifyTag("IMAP") || !buf.read16(count)) return false;
    struct Item {
        uint16_t id;
        LVString16 name;
        bool hasProps;
        ElementDefProps props;
    };
    // All entries are parsed into this list before any is stored, so a short read or a bad CRC
    // changes nothing beyond the clear above.
    std::vector<Item> items;
    for (uint32_t i = 0; i < count; ++i) {
        Item it{};
        uint8_t flag = 0, display = 0, ws = 0;
        if (!buf.verifyTag("IDMI") || !buf.read16(it.id) || !buf.readString(it.name) ||
            !buf.read8(flag))
            return false;
        it.hasProps = flag != 0;
        if (it.hasProps) {
            if (!buf.read8(display) || !buf.read8(ws) || !buf.readBool(it.props.allowText) ||
                !buf.readBool(it.props.isObject))
                return false;
            if (display > kMaxDisplay || ws > kMaxWhiteSpace) return false;
            it.props.display = display;
            it.props.whiteSpace = ws;
        }
        items.push_back(std::move(it));
    }
    uint16_t next = 0;
    // The CRC length is measured from the same start as in serialize, so it checks exactly the
    // bytes just read.
    if (!buf.verifyCrc(buf.pos() - start) || !buf.read16(next)) return false;
    // The stored next id must fall within firstFreeId through 0xFFFF; with firstFreeId 1000 a
    // stored 999 is rejected, while 0xFFFF, a used-up counter, is accepted.
    if (next < firstFreeId_ || next > kFallbackId) return false;
    for (const Item& it : items) {
        // Each id must be nonzero and below next, and neither its name nor its id may repeat an
        // earlier item; a single bad entry empties the map again.
        if (it.id == 0 || it.id >= next || it.name.empty() || findId(it.name) != 0 ||
            (it.id < byId_.size() && !byId_[it.id].name.empty())) {
            clear();
            return false;
        }
        // &it.props points into the local list, but store copies the record into props_ before the
        // list goes away.
        store(it.id, it.name, it.hasProps ? &it.props : nullptr);
    }
    // Restoring the counter keeps new names from reusing ids already held by stored ones.
    nextId_ = next;
    return true;
}
