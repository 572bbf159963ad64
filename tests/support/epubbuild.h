// Building small EPUB archives in memory (stored or deflated members), for
// the EPUB fixtures of the tests, the fuzz targets and the benchmarks.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct ZipMember {
    std::string name;
    std::string data;
    bool deflate = true;
    // The unpacked size the headers claim, when not the true one.
    int64_t declaredSize = -1;
};

inline void zipPut16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
inline void zipPut32(std::string& s, uint32_t v) {
    zipPut16(s, v & 0xFFFF);
    zipPut16(s, v >> 16);
}

inline std::string zipDeflateRaw(const std::string& data) {
    z_stream zs{};
    if (deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// The archive bytes: local headers with the data, the central directory and
// the end record.
inline std::string buildZip(const std::vector<ZipMember>& members) {
    std::string out, central;
    for (const ZipMember& m : members) {
        std::string packed = m.deflate ? zipDeflateRaw(m.data) : m.data;
        uint32_t crc = static_cast<uint32_t>(crc32(
            0L, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size())));
        uint32_t offset = static_cast<uint32_t>(out.size());
        uint16_t method = m.deflate ? 8 : 0;
        uint32_t unpacked =
            static_cast<uint32_t>(m.declaredSize >= 0 ? m.declaredSize : m.data.size());
        zipPut32(out, 0x04034b50);
        zipPut16(out, 20);
        zipPut16(out, 0x0800);  // UTF-8 names
        zipPut16(out, method);
        zipPut32(out, 0);
        zipPut32(out, crc);
        zipPut32(out, static_cast<uint32_t>(packed.size()));
        zipPut32(out, unpacked);
        zipPut16(out, static_cast<uint32_t>(m.name.size()));
        zipPut16(out, 0);
        out += m.name + packed;

        zipPut32(central, 0x02014b50);
        zipPut16(central, 0x0314);  // made on Unix
        zipPut16(central, 20);
        zipPut16(central, 0x0800);
        zipPut16(central, method);
        zipPut32(central, 0);
        zipPut32(central, crc);
        zipPut32(central, static_cast<uint32_t>(packed.size()));
        zipPut32(central, unpacked);
        zipPut16(central, static_cast<uint32_t>(m.name.size()));
        zipPut16(central, 0);
        zipPut16(central, 0);
        zipPut16(central, 0);
        zipPut16(central, 0);
        zipPut32(central, 0);
        zipPut32(central, offset);
        central += m.name;
    }
    uint32_t centralOffset = static_cast<uint32_t>(out.size());
    out += central;
    zipPut32(out, 0x06054b50);
    zipPut32(out, 0);
    zipPut16(out, static_cast<uint32_t>(members.size()));
    zipPut16(out, static_cast<uint32_t>(members.size()));
    zipPut32(out, static_cast<uint32_t>(central.size()));
    zipPut32(out, centralOffset);
    zipPut16(out, 0);
    return out;
}

// ---- EPUB fixtures ----

inline std::string epubContainerXml(
    const std::string& opfPath, const std::string& mediaType = "application/oebps-package+xml") {
    return "<?xml version=\"1.0\"?>\n"
           "<container version=\"1.0\" "
           "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
           "<rootfiles><rootfile full-path=\"" +
           opfPath + "\" media-type=\"" + mediaType + "\"/></rootfiles>\n</container>\n";
}

inline std::string epubChapter(const std::string& title, const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>" +
           title + "</title></head>\n<body>" + body + "</body></html>\n";
}

// A package document: metadata lines, manifest items and spine itemrefs as
// given (whole elements), the NCX named by tocId when not empty.
inline std::string epubOpf(const std::string& metadata, const std::string& manifest,
                           const std::string& spine, const std::string& tocId = "ncx") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" "
           "unique-identifier=\"uid\">\n"
           "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
           "xmlns:opf=\"http://www.idpf.org/2007/opf\">\n" +
           metadata + "\n</metadata>\n<manifest>\n" + manifest + "\n</manifest>\n<spine" +
           (tocId.empty() ? std::string() : " toc=\"" + tocId + "\"") + ">\n" + spine +
           "\n</spine>\n</package>\n";
}

// navPoints: (label, src, depth) in document order; depth 1 is the top.
struct NcxPoint {
    std::string label, src;
    int depth = 1;
};

inline std::string epubNcx(const std::vector<NcxPoint>& points) {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">\n<navMap>\n";
    int open = 0;
    for (const NcxPoint& p : points) {
        while (open >= p.depth) {
            s += "</navPoint>\n";
            --open;
        }
        s += "<navPoint><navLabel><text>" + p.label + "</text></navLabel><content src=\"" + p.src +
             "\"/>\n";
        ++open;
    }
    while (open-- > 0) s += "</navPoint>\n";
    return s + "</navMap>\n</ncx>\n";
}

// The EPUB the fuzz_epub target reads: its input split at lines "----" into
// the package, the NCX, two chapters, a style sheet and encryption.xml,
// stored under fixed names beside a fixed container.xml.
inline std::string epubFromFuzzInput(const std::string& input) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (parts.size() < 5) {
        size_t cut = input.find("\n----\n", start);
        if (cut == std::string::npos) break;
        parts.push_back(input.substr(start, cut - start));
        start = cut + 6;
    }
    parts.push_back(input.substr(start));
    static const char* const kNames[] = {"OPS/content.opf", "OPS/toc.ncx",
                                         "OPS/c1.xhtml",    "OPS/c2.xhtml",
                                         "OPS/style.css",   "META-INF/encryption.xml"};
    std::vector<ZipMember> members{
        {"mimetype", "application/epub+zip", false},
        {"META-INF/container.xml", epubContainerXml("OPS/content.opf"), true}};
    for (size_t i = 0; i < parts.size(); ++i) members.push_back({kNames[i], parts[i], i % 2 == 0});
    return buildZip(members);
}

}  // namespace testsupport
