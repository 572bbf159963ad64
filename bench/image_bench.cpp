// Pictures and drawing on a 1280x1024 32-bit screen:
//   BM_JpegCoverDecode      decode a 2400x3600 JPEG cover, rows counted;
//   BM_JpegCoverDraw        draw it into 683x1024 (a full-height page) from a
//                           plain source, which decodes again at every draw,
//                           at the drawn size (libjpeg reduces it by half);
//   BM_CachedCoverDraw      the same page draw from a kept 683x1024 buffer
//                           (what the document's picture cache keeps);
//   BM_CachedFullCoverDraw  the page draw from the cover kept decoded at its
//                           own size;
//   BM_InlineImagesDraw     20 inline 320x240 JPEGs drawn at their size, each
//                           decoded again (one page with pictures), and
//                           BM_CachedInlineImagesDraw the same from kept buffers;
//   BM_Fb2BinaryDraw        a 1 MB-class JPEG held as base64 in a FictionBook
//                           binary, drawn again and again: decoded through the
//                           base64 stream once, then from the document's
//                           picture cache;
//   BM_GifLzw               LZW expansion alone and BM_GifDecode the whole GIF
//                           (bytes and pixels per second);
//   BM_DrawScaledUp/Down    drawScaled of a 640x512 / 2560x2048 source onto
//                           the whole screen (bilinear / area average);
//   BM_BlendGlyph           a page of 16x20 anti-aliased glyphs blended onto
//                           the screen (glyphs per second).
#include <benchmark/benchmark.h>

#include <jpeglib.h>

#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/photo_jpeg.h"
#include "dom/ldomdocument.h"
#include "dom/ldomnode.h"
#include "dom/writer.h"
#include "formats/xmlparser.h"
#include "graphics/drawbuf.h"
#include "graphics/imagedecoders.h"
#include "graphics/imageref.h"
#include "graphics/imagesource.h"
#include "streams/memstream.h"

namespace {

using benchutil::makeJpeg;

// Callers here pass vectors that stay alive as long as the stream is used: the static cover and
// GIF bytes, or a vector still in scope.
StreamHandle memStream(const std::vector<uint8_t>& b) {
    return StreamHandle(createMemoryStream(b.data(), static_cast<lvsize_t>(b.size()), false).get());
}

// Built on the first call and shared by every cover benchmark, so the cost of makeJpeg never falls
// inside a timing loop.
const std::vector<uint8_t>& cover() {
    static std::vector<uint8_t> jpg = makeJpeg(2400, 3600, 85);
    return jpg;
}

// Decoder callback that only counts the rows it is handed, giving each decode an observable
// result.
struct CountRows : LVImageDecoderCallback {
    void onDecodeStart(LVImageSource*) override {}
    bool onRowDecoded(LVImageSource*, int, const uint32_t*) override {
        ++rows;
        return true;
    }
    void onDecodeEnd(LVImageSource*, bool) override {}
    int64_t rows = 0;
};

// A fresh image source is made from the same stream at every iteration, so each pass pays for
// reading the header as well as the full decode.
void BM_JpegCoverDecode(benchmark::State& state) {
    StreamHandle s = memStream(cover());
    for (auto _ : state) {
        LVImageSourceRef img = imageSourceFromStream(s);
        CountRows cb;
        img->decode(&cb);
        // Keeps the row count live so the compiler cannot treat the decode as unused work.
        benchmark::DoNotOptimize(cb.rows);
    }
    state.counters["jpeg_MB"] = static_cast<double>(cover().size()) / 1048576.0;
    // The per-iteration pixel count, 2400 x 3600 = 8.64 Mpixel, becomes a rate because the flag
    // multiplies it by the iterations and divides by the elapsed time.
    state.counters["Mpixel/s"] =
        benchmark::Counter(2400.0 * 3600 / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_JpegCoverDecode)->Unit(benchmark::kMillisecond);

// The cover's 2:3 shape gives 1024 * 2400 / 3600 = 682.7, so it is drawn 683 wide; (1280 - 683) /
// 2 = 298.5 puts it at x = 298, centred on the screen.
void BM_JpegCoverDraw(benchmark::State& state) {
    StreamHandle s = memStream(cover());
    LVColorDrawBuf screen(1280, 1024, 32);
    for (auto _ : state) {
        // A new source at every draw, so nothing decoded in one iteration carries over to the
        // next.
        LVImageSourceRef img = imageSourceFromStream(s);
        screen.drawImage(img, 298, 0, 683, 1024);
    }
}
BENCHMARK(BM_JpegCoverDraw)->Unit(benchmark::kMillisecond);

// The cover is decoded and scaled into the kept buffer once, before timing, so the loop measures
// only copying 683x1024 pixels onto the screen.
void BM_CachedCoverDraw(benchmark::State& state) {
    LVColorDrawBuf screen(1280, 1024, 32);
    auto* kept = new LVColorDrawBuf(683, 1024, 32);
    kept->drawImage(imageSourceFromStream(memStream(cover())), 0, 0, 683, 1024);
    LVImageSourceRef src = drawBufImageSource(kept, true);
    for (auto _ : state) screen.drawImage(src, 298, 0, 683, 1024);
    // 683 * 1024 pixels at 4 bytes each is 2,797,568 bytes, about 2.67 MB.
    state.counters["kept_MB"] = 683.0 * 1024 * 4 / 1048576.0;
}
BENCHMARK(BM_CachedCoverDraw)->Unit(benchmark::kMillisecond);

// The cover kept decoded at its own size (what a cache of decoded pictures
// holds), scaled on each draw.
void BM_CachedFullCoverDraw(benchmark::State& state) {
    LVColorDrawBuf screen(1280, 1024, 32);
    auto* kept = new LVColorDrawBuf(2400, 3600, 32);
    kept->drawImage(imageSourceFromStream(memStream(cover())), 0, 0, 2400, 3600);
    LVImageSourceRef src = drawBufImageSource(kept, true);
    // Each draw scales the 2400x3600 source down to 683x1024, reading the whole full-size buffer
    // every time.
    for (auto _ : state) screen.drawImage(src, 298, 0, 683, 1024);
    // 2400 * 3600 * 4 = 34,560,000 bytes, about 33 MB kept per cover.
    state.counters["kept_MB"] = 2400.0 * 3600 * 4 / 1048576.0;
}
BENCHMARK(BM_CachedFullCoverDraw)->Unit(benchmark::kMillisecond);

void BM_InlineImagesDraw(benchmark::State& state) {
    // Generated once on the first run and reused by later runs of this benchmark.
    static std::vector<uint8_t> jpg = makeJpeg(320, 240, 85);
    StreamHandle s = memStream(jpg);
    LVColorDrawBuf screen(1280, 1024, 32);
    for (auto _ : state)
        for (int i = 0; i < 20; ++i) {
            LVImageSourceRef img = imageSourceFromStream(s);
            // Four columns at x = 0, 320, 640, 960 and five rows at y = 0, 205, ..., 820; rows 205
            // apart overlap by 35 pixels, and the last row runs 36 pixels past the 1024-row
            // screen.
            screen.drawImage(img, (i % 4) * 320, (i / 4) * 205, 320, 240);
        }
    // A plain count of the images drawn per iteration, not a rate.
    state.counters["images"] = 20;
}
BENCHMARK(BM_InlineImagesDraw)->Unit(benchmark::kMillisecond);

// One kept buffer serves all 20 draws, so the loop measures 20 copies of the same 320x240 pixels.
void BM_CachedInlineImagesDraw(benchmark::State& state) {
    std::vector<uint8_t> jpg = makeJpeg(320, 240, 85);
    auto* kept = new LVColorDrawBuf(320, 240, 32);
    kept->drawImage(imageSourceFromStream(memStream(jpg)), 0, 0, 320, 240);
    LVImageSourceRef src = drawBufImageSource(kept, true);
    LVColorDrawBuf screen(1280, 1024, 32);
    for (auto _ : state)
        for (int i = 0; i < 20; ++i) screen.drawImage(src, (i % 4) * 320, (i / 4) * 205, 320, 240);
    // Counted as if each of the 20 images had its own buffer: 20 * 320 * 240 * 4 = 6,144,000
    // bytes, about 5.86 MB.
    state.counters["kept_MB"] = 20 * 320.0 * 240 * 4 / 1048576.0;
}
BENCHMARK(BM_CachedInlineImagesDraw)->Unit(benchmark::kMillisecond);

// Encodes three input bytes into four alphabet characters, padding a short final group with '='.
std::string base64(const std::vector<uint8_t>& data) {
    static const char* kA = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < data.size(); i += 3) {
        // Bytes past the end of the data count as zero, so a last group of one or two bytes still
        // yields valid high-order characters.
        uint32_t v = static_cast<uint32_t>(data[i]) << 16;
        if (i + 1 < data.size()) v |= static_cast<uint32_t>(data[i + 1]) << 8;
        if (i + 2 < data.size()) v |= data[i + 2];
        out += kA[(v >> 18) & 63];
        out += kA[(v >> 12) & 63];
        // One byte left in the group gives two characters and "=="; two bytes give three
        // characters and one "=".
        out += i + 1 < data.size() ? kA[(v >> 6) & 63] : '=';
        out += i + 2 < data.size() ? kA[v & 63] : '=';
        // i steps by 3, so i % 57 == 54 holds at i = 54, 111, 168, ...: a newline follows every 19
        // groups, that is every 57 input bytes or 76 output characters.
        if (i % 57 == 54) out += '\n';
    }
    return out;
}

// The 1200x1600 JPEG is embedded as a base64 binary with id "c", and the body's single image
// element points at it through the "#c" link.
void BM_Fb2BinaryDraw(benchmark::State& state) {
    std::vector<uint8_t> jpg = makeJpeg(1200, 1600, 90);
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><FictionBook "
        "xmlns:l=\"http://www.w3.org/1999/xlink\">"
        "<body><image l:href=\"#c\"/></body><binary id=\"c\" content-type=\"image/jpeg\">" +
        base64(jpg) + "</binary></FictionBook>";
    Ref<ldomDocument> doc = ldomDocument::create();
    {
        ldomDocumentWriter writer(doc.get());
        LVXMLParser parser(
            StreamHandle(
                createMemoryStream(xml.data(), static_cast<lvsize_t>(xml.size()), false).get()),
            &writer, false, true);
        parser.CheckFormat();
        parser.Parse();
    }
    ldomNode* image = nullptr;
    // The visitor stops recording after the first match, so image is the first element that
    // carries an image reference.
    doc->getRootNode()->visitElements([&](ldomNode* n) {
        if (!image && !n->getImageReference().empty()) image = n;
    });
    // A document with no such element leaves img empty, and the benchmark is skipped rather than
    // drawing nothing.
    LVImageSourceRef img = image ? getElementImageSource(image) : LVImageSourceRef();
    if (!img) {
        state.SkipWithError("no image");
        return;
    }
    LVColorDrawBuf screen(1280, 1024, 32);
    // 1200x1600 is 3:4, so a full-height 1024 draw is 768 wide, and (1280 - 768) / 2 = 256 centres
    // it; the same source object serves every iteration.
    for (auto _ : state) screen.drawImage(img, 256, 0, 768, 1024);
    state.counters["jpeg_MB"] = static_cast<double>(jpg.size()) / 1048576.0;
}
BENCHMARK(BM_Fb2BinaryDraw)->Unit(benchmark::kMillisecond);

// A GIF with real LZW compression (a dictionary encoder), under 512 KiB.
struct GifData {
    // The complete GIF: header, palette, image descriptor, framed data and trailer.
    std::vector<uint8_t> file;
    std::vector<uint8_t> lzw;  // the concatenated sub-block data
    int w = 0, h = 0;
};

// Built once on the first call and shared by both GIF benchmarks.
const GifData& gif() {
    static GifData g = [] {
        GifData d;
        d.w = 1024;
        d.h = 768;
        // m is the minimum code size; clear and end take the two codes just above the 256
        // single-byte entries.
        const int m = 8, clear = 256, end = 257;
        std::vector<uint8_t> px(static_cast<size_t>(d.w) * d.h);
        uint32_t seed = 3;
        for (int y = 0; y < d.h; ++y)
            for (int x = 0; x < d.w; ++x) {
                // A 32-bit linear congruential step. Its top three bits are zero about once in
                // eight pixels, adding 1 to the stripe value as noise.
                seed = seed * 1664525 + 1013904223;
                // Value stripes change every 16 columns and every 12 rows; for example x = 20, y =
                // 30 gives 1*7 + 2*13 = 33, or 34 on a noisy pixel; larger sums wrap at 256.
                px[static_cast<size_t>(y) * d.w + x] = static_cast<uint8_t>(
                    ((x / 16) * 7 + (y / 12) * 13 + ((seed >> 29) == 0 ? 1 : 0)) & 0xFF);
            }
        std::vector<uint8_t> out;
        uint32_t acc = 0;
        // Codes start at m + 1 = 9 bits and grow to at most 12.
        int bits = 0, cs = m + 1;
        // Packs codes least significant bit first, as GIF requires; fewer than 8 bits stay pending
        // after each call, so at most 19 bits ever sit in acc.
        auto put = [&](int code) {
            acc |= static_cast<uint32_t>(code) << bits;
            bits += cs;
            while (bits >= 8) {
                out.push_back(static_cast<uint8_t>(acc));
                acc >>= 8;
                bits -= 8;
            }
        };
        // Mirrors the decoder: the i-th code after a clear (i >= 1) makes it
        // add entry end + i, growing the code size first when that entry is
        // 2^size - 1; a full table is followed by a clear code.
        std::unordered_map<uint32_t, int> dict;
        // i counts the codes emitted since the last clear.
        int i = 0;
        auto emit = [&](int code, uint32_t key) {
            put(code);
            // With cs at 9, the code at i = 254 gives end + i = 511 = 2^9 - 1, so from the next
            // code on the writer uses 10 bits.
            if (i >= 1 && end + i == (1 << cs) - 1 && cs < 12) ++cs;
            // Entries stop at 4095, the largest 12-bit code.
            if (end + 1 + i < 4096) dict[key] = end + 1 + i;
            ++i;
            // Reached when i is 3839; the clear code goes out at the current 12-bit size, and the
            // dictionary and code size then start over.
            if (end + i >= 4096) {
                put(clear);
                dict.clear();
                cs = m + 1;
                i = 0;
            }
        };
        // The data opens with a clear code so that the decoder starts from a known table.
        put(clear);
        int prefix = px[0];
        for (size_t k = 1; k < px.size(); ++k) {
            // Keys pair a prefix code (at most 4095) with the next byte, so every real key fits in
            // 20 bits.
            uint32_t key = (static_cast<uint32_t>(prefix) << 8) | px[k];
            auto it = dict.find(key);
            if (it != dict.end()) {
                prefix = it->second;
                continue;
            }
            // A new string: the prefix's code is written, the string gets the next entry, and
            // matching restarts from the current byte.
            emit(prefix, key);
            prefix = px[k];
        }
        // The last prefix is flushed with 0xFFFFFFFF, a key no real pair can equal, so the entry
        // it creates is never looked up.
        emit(prefix, 0xFFFFFFFF);
        put(end);
        // Writes out the final partial byte, its unused high bits zero.
        if (bits > 0) out.push_back(static_cast<uint8_t>(acc));
        // The raw code stream, without the 255-byte sub-block framing, for the decoder-only
        // benchmark.
        d.lzw = out;
        std::vector<uint8_t>& f = d.file;
        // GIF89a header with width and height little-endian; 0xF7 announces a global colour table
        // of 256 entries, which the loop below writes.
        const uint8_t head[] = {'G',
                                'I',
                                'F',
                                '8',
                                '9',
                                'a',
                                static_cast<uint8_t>(d.w),
                                static_cast<uint8_t>(d.w >> 8),
                                static_cast<uint8_t>(d.h),
                                static_cast<uint8_t>(d.h >> 8),
                                0xF7,
                                0,
                                0};
        f.assign(head, head + sizeof head);
        // Palette entry i is red i, green 255 - i, blue 0.
        for (int i = 0; i < 256; ++i)
            f.insert(f.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 0});
        // Image descriptor at origin 0,0 covering the whole image, with no local table and no
        // interlacing, followed by the minimum code size m.
        const uint8_t desc[] = {0x2C,
                                0,
                                0,
                                0,
                                0,
                                static_cast<uint8_t>(d.w),
                                static_cast<uint8_t>(d.w >> 8),
                                static_cast<uint8_t>(d.h),
                                static_cast<uint8_t>(d.h >> 8),
                                0,
                                m};
        f.insert(f.end(), desc, desc + sizeof desc);
        // Sub-blocks of at most 255 bytes, each led by its length byte.
        for (size_t i = 0; i < out.size(); i += 255) {
            size_t n = std::min<size_t>(255, out.size() - i);
            f.push_back(static_cast<uint8_t>(n));
            f.insert(f.end(), out.begin() + static_cast<long>(i),
                     out.begin() + static_cast<long>(i + n));
        }
        // A zero-length block ends the image data, and 0x3B ends the file.
        f.push_back(0);
        f.push_back(0x3B);
        return d;
    }();
    return g;
}

void BM_GifLzw(benchmark::State& state) {
    const GifData& g = gif();
    // The three zero bytes lie past the length handed to decode, so reading up to three bytes
    // beyond the data stays inside the vector.
    std::vector<uint8_t> in = g.lzw;
    in.resize(in.size() + 3, 0);
    std::vector<uint8_t> out(static_cast<size_t>(g.w) * g.h);
    auto unpacker = std::make_unique<LVLzwUnpacker>();
    int written = 0;
    for (auto _ : state) {
        // The 8 matches the minimum code size m used by the encoder; the same unpacker is reused
        // at every iteration.
        bool ok = unpacker->decode(in.data(), static_cast<int>(g.lzw.size()), 8, out.data(),
                                   static_cast<int>(out.size()), &written);
        // Success requires every one of the 1024 * 768 = 786,432 pixels to be written.
        if (!ok || written != static_cast<int>(out.size()))
            state.SkipWithError("LZW data did not decode");
    }
    // Throughput here counts compressed bytes; BM_GifDecode counts the whole file instead.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(g.lzw.size()));
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(out.size()) / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
    state.counters["gif_KB"] = static_cast<double>(g.file.size()) / 1024.0;
}
BENCHMARK(BM_GifLzw)->Unit(benchmark::kMillisecond);

void BM_GifDecode(benchmark::State& state) {
    const GifData& g = gif();
    StreamHandle s = memStream(g.file);
    for (auto _ : state) {
        // A fresh source from the same stream at every pass, so header and palette parsing are
        // timed along with the pixels.
        LVImageSourceRef img = imageSourceFromStream(s);
        CountRows cb;
        if (!img || !img->decode(&cb)) state.SkipWithError("GIF did not decode");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(g.file.size()));
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(g.w) * g.h / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_GifDecode)->Unit(benchmark::kMillisecond);

// Every pixel is set one at a time from its coordinates, so neighbouring pixels differ and scaling
// cannot skip work on flat areas; the caller owns the returned buffer.
LVColorDrawBuf* sourceBuffer(int w, int h) {
    auto* b = new LVColorDrawBuf(w, h, 32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b->setPixel(x, y, static_cast<uint32_t>((x * 7) << 16 | (y * 3) << 8 | (x ^ y)));
    return b;
}

void BM_DrawScaledUp(benchmark::State& state) {
    // 640x512 onto 1280x1024 is exactly 2x in both directions.
    std::unique_ptr<LVColorDrawBuf> src(sourceBuffer(640, 512));
    LVColorDrawBuf screen(1280, 1024, 32);
    for (auto _ : state) screen.drawScaled(src.get(), 0, 0, 1280, 1024, false);
    state.counters["Mpixel/s"] =
        benchmark::Counter(1280.0 * 1024 / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DrawScaledUp)->Unit(benchmark::kMillisecond);

void BM_DrawScaledDown(benchmark::State& state) {
    // 2560x2048 onto 1280x1024 is exactly half in both directions.
    std::unique_ptr<LVColorDrawBuf> src(sourceBuffer(2560, 2048));
    LVColorDrawBuf screen(1280, 1024, 32);
    for (auto _ : state) screen.drawScaled(src.get(), 0, 0, 1280, 1024, false);
    state.counters["Mpixel/s"] =
        benchmark::Counter(1280.0 * 1024 / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DrawScaledDown)->Unit(benchmark::kMillisecond);

void BM_BlendGlyph(benchmark::State& state) {
    // A 16x20 glyph with an anti-aliased edge profile.
    std::vector<uint8_t> glyph(16 * 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 16; ++x) {
            // Coverage falls off faster across than down. The centre (8, 10) gives 255; (4, 10)
            // gives 255 - 128 = 127; (0, 10) gives 256, clamped to 0, so the left edge is empty.
            int d = std::abs(x - 8) * 32 + std::abs(y - 10) * 12;
            glyph[static_cast<size_t>(y) * 16 + x] = static_cast<uint8_t>(d > 255 ? 0 : 255 - d);
        }
    LVColorDrawBuf screen(1280, 1024, 32);
    // A white page and a dark text colour give every partly covered pixel a real blend.
    screen.clearTo(0xFFFFFF);
    screen.setTextColor(0x202020);
    // (1280 / 10) * (1024 / 24) = 128 * 42 = 5376.
    const int perPage = (1280 / 10) * (1024 / 24);
    // Glyphs 16 wide at a 10-pixel step overlap by 6 pixels; rows 20 high at a 24-pixel step leave
    // 4-pixel gaps.
    for (auto _ : state)
        for (int y = 0; y + 20 <= 1024; y += 24)
            for (int x = 0; x + 16 <= 1280; x += 10)
                screen.blendGlyph(x, y, glyph.data(), 16, 20, nullptr);
    state.counters["glyphs/s"] =
        benchmark::Counter(perPage, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["glyphs_per_page"] = perPage;
}
BENCHMARK(BM_BlendGlyph)->Unit(benchmark::kMillisecond);

}  // namespace
