// The system files of a CHM archive: "#SYSTEM" (title, default topic,
// contents file, locale and code page, default font), "#URLTBL" and
// "#URLSTR" (the archive's topic URLs), the choice of the table-of-contents
// file and the order of pages when the archive gives none.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/lvstring.h"
#include "streams/container.h"

// Decodes 8-bit text of the archive in its code page: through the table
// when there is one, else by the encoding name (the CJK multi-byte code
// pages, UTF-8), else as cp1252.
LVString16 chmDecodeText(const LVString8& bytes, const LVString16& codePageName,
                         const lvchar16* table);

// "#URLSTR": the URL records by their offset in the file.
class ChmUrlStrings {
public:
    struct Entry {
        uint32_t offset;
        LVString8 url;
    };
    // Reads the file from container; null when it is missing or unreadable.
    static std::unique_ptr<ChmUrlStrings> read(const ContainerHandle& container);
    // Parses the bytes of the file.
    static std::unique_ptr<ChmUrlStrings> parse(const uint8_t* data, size_t size);

    const std::vector<Entry>& entries() const { return entries_; }
    // The URL of the record at offset (empty when there is none).
    LVString8 urlByOffset(uint32_t offset) const;

private:
    std::vector<Entry> entries_;
};

// "#URLTBL": topic ids and the offsets of their URLs in "#URLSTR".
class ChmUrlTable {
public:
    struct Entry {
        uint32_t offset;  // of the entry in "#URLTBL"
        uint32_t id;
        uint32_t second;
        uint32_t urlOffset;  // of the URL record in "#URLSTR"
    };
    // Reads the table (and the URL strings) from container; null when the
    // table is missing or unreadable.
    static std::unique_ptr<ChmUrlTable> read(const ContainerHandle& container);
    static std::unique_ptr<ChmUrlTable> parse(const uint8_t* data, size_t size);

    const std::vector<Entry>& entries() const { return entries_; }
    // May be null.
    const ChmUrlStrings* strings() const { return strings_.get(); }
    // The URL of the first entry with this id (empty when none, or without
    // URL strings).
    LVString8 urlById(uint32_t id) const;

private:
    std::vector<Entry> entries_;
    std::unique_ptr<ChmUrlStrings> strings_;
};

// "#SYSTEM".
class ChmSystemInfo {
public:
    // Reads "#SYSTEM" (and the URL table) from container; null when it is
    // missing or damaged.
    static std::unique_ptr<ChmSystemInfo> read(const ContainerHandle& container);
    // Parses the records of a "#SYSTEM" file; false when it is damaged.
    bool parse(const uint8_t* data, size_t size);

    uint32_t version = 0;
    LVString8 contentsFile, indexFile, defaultTopic, title, defaultFont;
    LVString8 language;  // ISO 639 code from the LCID
    uint32_t lcid = 0;
    bool hasLcid = false;
    uint8_t flags[4] = {};
    uint32_t binaryIndex = 0;  // record 7
    uint32_t binaryToc = 0;    // record 11
    // The code page: its name and, for 8-bit code pages, its table.
    LVString16 codePageName;
    const lvchar16* codePageTable = nullptr;
    int recordsRead = 0;
    std::unique_ptr<ChmUrlTable> urlTable;

    LVString16 decode(const LVString8& s) const {
        return chmDecodeText(s, codePageName, codePageTable);
    }
    // The table-of-contents file: the binary TOC topic, else the largest
    // ".hhc" item when "#SYSTEM" names none, else the named contents file.
    LVString16 tocFileName(const ContainerHandle& container) const;
    // Every non-empty URL of "#URLSTR", in file order (needs "#URLTBL" too).
    std::vector<LVString16> urlList() const;

private:
    bool codePageKnown_ = false;
};

// The order of pages when the archive names none: "index" first, "header"
// next, then names with a leading number by that number, then the rest by
// their characters. Ties keep the given order.
void sortChmPageNames(std::vector<LVString16>& names);

// One leading "/", "/" as the only delimiter, and no "./" or "::" archive
// prefix: the form every page name is registered and looked up in.
LVString16 normalizeChmPath(const LVString16& path);
