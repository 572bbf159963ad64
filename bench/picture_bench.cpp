// Pictures as the reader meets them, each with the peak resident size of a
// process that does it once:
//   BM_InterlacedPngDraw      an 8192x8192 interlaced PNG of one bit per pixel
//                             (about 25 KB) drawn into 1024x1024: one decode;
//   BM_PictureBookFirstScreen a FictionBook of about 34 KB showing that
//                             picture in four chapters, opened in a 600x800
//                             window (pages mode) to its first screen;
//   BM_PictureBookPageTurn    then one page turn (the next page drawn), over
//                             every page of the book in turn;
//   BM_CoverRedraw            a FictionBook whose cover is a 2400x3600 JPEG:
//                             its cover page drawn again in an 800x1200
//                             window (the screen cache dropped first).
// Only the reader's own calls are used (drawImage, LVDocView), so the figures
// of any two builds compare.
#include <benchmark/benchmark.h>

#include <png.h>
#include <unistd.h>

#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "bench/photo_jpeg.h"
#include "graphics/drawbuf.h"
#include "graphics/font_manager.h"
#include "graphics/imagesource.h"
#include "streams/memstream.h"
#include "view/lvdocview.h"

using namespace benchutil;

namespace {

// libpng's write callback: png_set_write_fn passes the vector as the io pointer, and each block of
// encoded bytes is appended to it, so the whole PNG is built in memory with no file.
void pngAppend(png_structp png, png_bytep data, png_size_t len) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + len);
}

// 8192 x 8192, one bit per pixel, interlaced: a page of ruled lines with a
// frame and a scatter of dots, about 25 KB.
const std::vector<uint8_t>& interlacedPng() {
    // Built on the first call only; later calls return the same bytes. If libpng fails, the empty
    // vector from the setjmp branch becomes the cached result.
    static std::vector<uint8_t> out = [] {
        const int side = 8192;
        std::vector<uint8_t> png;
        png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(p);
        // libpng reports errors by jumping back here, so the structs are freed and nothing partial
        // is returned.
        if (setjmp(png_jmpbuf(p))) {
            png_destroy_write_struct(&p, &info);
            return std::vector<uint8_t>();
        }
        png_set_write_fn(p, &png, pngAppend, nullptr);
        png_set_IHDR(p, info, side, side, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_ADAM7,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_compression_level(p, 9);
        png_write_info(p, info);
        // In one-bit grayscale a set bit is white, so every 1024-byte row starts white. All 8192
        // rows (8 MB) are kept because each interlace pass reads every row again.
        std::vector<std::vector<uint8_t>> rows(side, std::vector<uint8_t>(side / 8, 0xFF));
        for (int y = 0; y < side; ++y) {
            std::vector<uint8_t>& r = rows[static_cast<size_t>(y)];
            // Black rows: the first 3 of every 128 rows make the ruled lines, and the top and
            // bottom 64 rows make the frame.
            if (y % 128 < 3 || y < 64 || y >= side - 64) std::fill(r.begin(), r.end(), 0);
            // Blackens the left and right 64 columns, bytes 0..7 and 1016..1023; for example, x =
            // 0 clears byte 0 and byte (8191 - 0) / 8 = 1023.
            for (int x = 0; x < 64; ++x) r[x / 8] = r[(side - 1 - x) / 8] = 0;
            if (y % 32 == 0) {  // a dot
                // The dot's column comes from a multiplicative hash of y, wrapped to 32 bits.
                // Pixels are packed high bit first, so x = 13 clears mask 0x80 >> 5 = 0x04 in byte
                // 1.
                int x = (y * 2654435761u >> 8) % side;
                r[static_cast<size_t>(x / 8)] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
            }
        }
        // The call returns the number of Adam7 passes. libpng takes the full set of rows once per
        // pass and picks out that pass's pixels itself.
        int passes = png_set_interlace_handling(p);
        for (int pass = 0; pass < passes; ++pass)
            for (auto& r : rows) png_write_row(p, r.data());
        png_write_end(p, nullptr);
        png_destroy_write_struct(&p, &info);
        return png;
    }();
    return out;
}

// A photo-like 2400 x 3600 JPEG.
const std::vector<uint8_t>& coverJpeg() {
    // 85 is the JPEG quality; makeJpeg's fixed seed gives the same bytes on every run.
    static const std::vector<uint8_t> out = makeJpeg(2400, 3600, 85);
    return out;
}

// Standard base64: each 3 input bytes become 4 characters, and a missing trailing byte becomes
// '='. i steps by 3, so the break after i = 54, 111, ... ends lines every 19 groups, which is 76
// characters.
std::string base64(const std::vector<uint8_t>& data) {
    static const char* kA = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < data.size(); i += 3) {
        uint32_t v = static_cast<uint32_t>(data[i]) << 16;
        if (i + 1 < data.size()) v |= static_cast<uint32_t>(data[i + 1]) << 8;
        if (i + 2 < data.size()) v |= data[i + 2];
        out += kA[(v >> 18) & 63];
        out += kA[(v >> 12) & 63];
        out += i + 1 < data.size() ? kA[(v >> 6) & 63] : '=';
        out += i + 2 < data.size() ? kA[v & 63] : '=';
        if (i % 57 == 54) out += '\n';
    }
    return out;
}

// The temporary books, removed when the program ends.
struct TempFiles {
    // Runs when the global object is destroyed at normal exit. Files left by a process that was
    // killed are not removed.
    ~TempFiles() {
        for (const std::string& p : paths) std::remove(p.c_str());
    }
    std::vector<std::string> paths;
};
TempFiles tempFiles;

// Writes a FictionBook to a temporary file; returns its path.
std::string writeBook(const char* name, const std::string& xml) {
    // The process id keeps concurrent runs from sharing a file. The path is recorded before the
    // open, so removal is attempted either way.
    std::string path = std::string("/tmp/vellumo-bench-") + name + "-" +
                       std::to_string(static_cast<long>(getpid())) + ".fb2";
    tempFiles.paths.push_back(path);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        std::fwrite(xml.data(), 1, xml.size(), f);
        std::fclose(f);
    }
    // The path is returned whether or not the file could be written.
    return path;
}

// Written once per process: four chapters each point at the same "sheet" binary through the xlink
// prefix l, so one stored picture is shown four times.
const std::string& pictureBook() {
    static std::string path = [] {
        std::string xml =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FictionBook "
            "xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info><book-title>Plates"
            "</book-title></title-info></description><body>";
        for (int s = 0; s < 4; ++s) {
            xml += "<section><title><p>Plate " + std::to_string(s + 1) + "</p></title>";
            xml += "<p>A ruled sheet follows.</p><image l:href=\"#sheet\"/>";
            xml += "<p>And a few words after it.</p></section>";
        }
        xml += "</body><binary id=\"sheet\" content-type=\"image/png\">" + base64(interlacedPng()) +
               "</binary></FictionBook>\n";
        return writeBook("plates", xml);
    }();
    return path;
}

// The cover image is referenced from coverpage inside title-info; the body holds a single short
// paragraph.
const std::string& coverBook() {
    static std::string path = [] {
        std::string xml =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FictionBook "
            "xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info><book-title>Cover"
            "</book-title><coverpage><image l:href=\"#cover\"/></coverpage></title-info>"
            "</description><body><section><p>Text.</p></section></body>"
            "<binary id=\"cover\" content-type=\"image/jpeg\">" +
            base64(coverJpeg()) + "</binary></FictionBook>\n";
        return writeBook("cover", xml);
    }();
    return path;
}

// Font setup runs once per process through the static initializer, whichever benchmark calls it
// first.
void setUpFonts() {
    static bool done = [] {
        createFontManager(LVString8(VELLUMO_FONT_DIR));
        registerFontFolder(LVString8(VELLUMO_FONT_DIR), false);
        fontManager()->setFallbackFace(defaultFontFace());
        return true;
    }();
    (void)done;
}

// The window size and pages mode are set before the load and checkRender follows it, so the
// returned view is ready for getScreenImage.
LVDocViewHandle openBook(const std::string& path, int w, int h) {
    LVDocViewHandle view(new LVDocView());
    view->Resize(w, h);
    view->setViewMode(DVM_PAGES);
    view->LoadDocument(localToWide(path.c_str()));
    view->checkRender();
    return view;
}

void BM_InterlacedPngDraw(benchmark::State& state) {
    const std::vector<uint8_t>& png = interlacedPng();
    // Each call decodes the PNG afresh from a stream over the cached bytes and draws it scaled 8:1
    // into a new 32-bit buffer.
    auto draw = [&] {
        StreamHandle s(
            createMemoryStream(png.data(), static_cast<lvsize_t>(png.size()), false).get());
        LVImageSourceRef img = imageSourceFromStream(s);
        LVColorDrawBuf screen(1024, 1024, 32);
        if (img) screen.drawImage(img, 0, 0, 1024, 1024);
        // Screen pixel (2,2) maps to about source pixel (16..23, 16..23), inside the black
        // 64-pixel frame, so 0 is expected there.
        return img && screen.pixelAt(2, 2) == 0;  // inside the frame
    };
    // Checked once before timing, so a picture that is not drawn is reported rather than measured.
    if (!draw()) state.SkipWithError("the picture was not drawn");
    for (auto _ : state) benchmark::DoNotOptimize(draw());
    state.counters["png_KB"] = static_cast<double>(png.size()) / 1024.0;
    // One extra draw outside the timed loop supplies the memory figures.
    setRssCounters(state, childPeakRss([&] { draw(); }));
}
BENCHMARK(BM_InterlacedPngDraw)->Unit(benchmark::kMillisecond);

void BM_PictureBookFirstScreen(benchmark::State& state) {
    setUpFonts();
    const std::string& path = pictureBook();
    auto firstScreen = [&] {
        // A fresh view each iteration makes the time cover loading, layout and the first screen.
        // The view is released when the lambda returns.
        LVDocViewHandle view = openBook(path, 600, 800);
        return view->getScreenImage(0) != nullptr;
    };
    for (auto _ : state) benchmark::DoNotOptimize(firstScreen());
    // The counter reports the size of the book file on disk, found by seeking to its end.
    FILE* f = std::fopen(path.c_str(), "rb");
    long size = 0;
    if (f) {
        std::fseek(f, 0, SEEK_END);
        size = std::ftell(f);
        std::fclose(f);
    }
    state.counters["book_KB"] = static_cast<double>(size) / 1024.0;
    setRssCounters(state, childPeakRss([&] { firstScreen(); }));
}
BENCHMARK(BM_PictureBookFirstScreen)->Unit(benchmark::kMillisecond);

void BM_PictureBookPageTurn(benchmark::State& state) {
    setUpFonts();
    LVDocViewHandle view = openBook(pictureBook(), 600, 800);
    int pages = view->getPageCount();
    if (pages < 3) {
        state.SkipWithError("the book has too few pages");
        return;
    }
    int page = 0;
    for (auto _ : state) {
        // The page wraps around; with 5 pages the order is 1, 2, 3, 4, 0, 1, and so on.
        page = (page + 1) % pages;
        view->showPage(page);
        benchmark::DoNotOptimize(view->getScreenImage(0));
    }
    state.counters["pages"] = pages;
}
BENCHMARK(BM_PictureBookPageTurn)->Unit(benchmark::kMillisecond);

void BM_CoverRedraw(benchmark::State& state) {
    setUpFonts();
    LVDocViewHandle view = openBook(coverBook(), 800, 1200);
    // The benchmark only makes sense if the first page is the cover page.
    if (view->getPageCount() < 1 || view->getPageList()[0].type != PageCover) {
        state.SkipWithError("no cover page");
        return;
    }
    view->showPage(0);
    for (auto _ : state) {
        // Dropping the cache forces getScreenImage to draw the cover page again instead of reusing
        // a kept screen.
        view->clearScreenCache();
        benchmark::DoNotOptimize(view->getScreenImage(0));
    }
    // 1048576 is 2^20, so this is the JPEG size in MiB.
    state.counters["jpeg_MB"] = static_cast<double>(coverJpeg().size()) / 1048576.0;
}
BENCHMARK(BM_CoverRedraw)->Unit(benchmark::kMillisecond);

}  // namespace
