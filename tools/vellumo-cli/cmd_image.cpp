// Commands over pictures: decoding an image file into a PNG, and listing the
// images of a book with how each reference resolved.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "commands.h"
#include "dom/ldomdocument.h"
#include "dom/ldomnode.h"
#include "foundation/lvstring.h"
#include "graphics/drawbuf.h"
#include "graphics/imagedecoders.h"
#include "graphics/imageref.h"
#include "graphics/imagesource.h"
#include "streams/filestream.h"
#include "view/lvdocview.h"

namespace cli {
namespace {

// Tests the source's dynamic type against each decoder in turn. Any type not listed is reported as
// "other".
const char* sourceKind(LVImageSource* src) {
    if (dynamic_cast<LVJpegImageSource*>(src)) return "jpeg";
    if (dynamic_cast<LVPngImageSource*>(src)) return "png";
    if (dynamic_cast<LVGifImageSource*>(src)) return "gif";
    if (dynamic_cast<LVDummyImageSource*>(src)) return "placeholder";
    return "other";
}

// Counts the rows a decode delivers.
class RowCounter : public LVImageDecoderCallback {
public:
    void onDecodeStart(LVImageSource*) override {}
    // Each delivered row is counted and its pixels are not kept.
    bool onRowDecoded(LVImageSource*, int, const uint32_t*) override {
        ++rows;
        return true;
    }
    // Records whether the decoder reported failure at the end.
    void onDecodeEnd(LVImageSource*, bool f) override { failed = f; }
    int rows = 0;
    bool failed = false;
};

// Accepts "800x600" or "800X600", with each side from 1 to 16384 and nothing after the height.
bool parseSize(const std::string& s, int& w, int& h) {
    char* end = nullptr;
    long a = strtol(s.c_str(), &end, 10);
    if (!end || (*end != 'x' && *end != 'X')) return false;
    long b = strtol(end + 1, &end, 10);
    if (!end || *end || a <= 0 || b <= 0 || a > 16384 || b > 16384) return false;
    w = static_cast<int>(a);
    h = static_cast<int>(b);
    return true;
}

int cmdDecode(const Args& args) {
    int w = 0, h = 0, bpp = 32;
    for (size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--size" && i + 1 < args.size()) {
            if (!parseSize(args[++i], w, h)) {
                fprintf(stderr, "vellumo-cli: decode: --size takes WxH\n");
                return kExitUsage;
            }
        } else if (args[i] == "--bpp" && i + 1 < args.size()) {
            // atoi gives 0 for text that is not a number, which is then rejected. 3 is accepted
            // here, unlike --bpp in the view options.
            bpp = atoi(args[++i].c_str());
            if (bpp != 1 && bpp != 2 && bpp != 3 && bpp != 4 && bpp != 8 && bpp != 16 &&
                bpp != 32) {
                fprintf(stderr, "vellumo-cli: decode: --bpp takes 1, 2, 3, 4, 8, 16 or 32\n");
                return kExitUsage;
            }
        } else {
            fprintf(stderr, "vellumo-cli: decode: unknown option %s\n", args[i].c_str());
            return kExitUsage;
        }
    }
    StreamHandle stream = openFileStream(localToWide(args[0].c_str()), OpenModeRead);
    if (!stream) {
        fprintf(stderr, "vellumo-cli: cannot open %s\n", args[0].c_str());
        return kExitLoad;
    }
    LVImageSourceRef img = imageSourceFromStream(stream);
    if (!img) {
        fprintf(stderr, "vellumo-cli: %s: not a readable image\n", args[0].c_str());
        return kExitLoad;
    }
    printf("width=%d height=%d format=%s\n", img->width(), img->height(), sourceKind(img.get()));
    // Without --size, the buffer takes the picture's own size.
    if (!w) {
        w = img->width();
        h = img->height();
    }
    std::unique_ptr<LVDrawBuf> buf;
    // Depths of 16 and up get a colour buffer, and the lower depths a gray one.
    if (bpp >= 16)
        buf = std::make_unique<LVColorDrawBuf>(w, h, bpp);
    else
        buf = std::make_unique<LVGrayDrawBuf>(w, h, bpp);
    // A buffer whose dimensions differ from those asked for is reported as too large, before
    // anything is drawn.
    if (buf->width() != w || buf->height() != h) {
        fprintf(stderr, "vellumo-cli: decode: %dx%d is too large to draw\n", w, h);
        return kExitLoad;
    }
    buf->clearTo(0xFFFFFF);
    bool decoded;
    // The scaled path is taken only when the picture exceeds the buffer on some side and w * h *
    // 4, computed in 64 bits, fits kMaxDecodedBytes. For example, 800x600 needs 1920000 bytes.
    if ((img->width() > w || img->height() > h) &&
        static_cast<int64_t>(w) * h * 4 <= kMaxDecodedBytes) {
        // As the reader draws a picture larger than its place: decoded at
        // the drawn size.
        LVDecodedPicture picture(w, h);
        decoded = img->decodeScaled(picture);
        buf->drawPicture(picture, 0, 0);
    } else {
        // Otherwise a draw callback writes the picture into the buffer at 0,0, fitted to w by h.
        LVImageScaledDrawCallback draw(buf.get(), img, 0, 0, w, h, true);
        decoded = img->decode(&draw);
    }
    if (!decoded) {
        // What was decoded before the failure is still written.
        fprintf(stderr, "vellumo-cli: %s: the picture data is damaged\n", args[0].c_str());
        // The result of this write is not checked, and the exit code is kExitLoad either way.
        writeDrawBufPng(*buf, args[1].c_str());
        return kExitLoad;
    }
    if (!writeDrawBufPng(*buf, args[1].c_str())) {
        fprintf(stderr, "vellumo-cli: cannot write %s\n", args[1].c_str());
        return kExitLoad;
    }
    return kExitOk;
}

// A relative name is joined to the working folder. An empty or absolute name, or any name when
// getcwd fails, is converted unchanged.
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

// One line per image element: reference, how it resolved, the decoder, the
// probed size and the outcome of a full decode; then a summary line.
int cmdImages(const Args& args) {
    LVDocViewHandle view(new LVDocView());
    if (!view->LoadDocument(absoluteName(args[0]))) {
        fprintf(stderr, "vellumo-cli: cannot open %s\n", args[0].c_str());
        return kExitLoad;
    }
    ldomDocument* doc = view->getDocument();
    ldomNode* root = doc ? doc->getRootNode() : nullptr;
    if (!root) return kExitLoad;
    int total = 0, decoded = 0, missing = 0, failed = 0;
    // Elements with an empty image reference are skipped and not counted.
    root->visitElements([&](ldomNode* el) {
        LVString16 ref = el->getImageReference();
        if (ref.empty()) return;
        ++total;
        ImageRefKind kind = ImageRefKind::Missing;
        StreamHandle s = openImageStream(doc, ref, &kind);
        LVString8 line = encodeUtf8(ref);
        line.append("\t");
        line.append(imageRefKindName(kind));
        LVImageSourceRef src = s ? imageSourceFromStream(s) : LVImageSourceRef();
        // There are three outcomes: no stream means missing, and a stream no decoder accepts means
        // unreadable (counted as failed).
        if (!s) {
            ++missing;
            line.append("\t-\t-\tmissing\n");
        } else if (!src) {
            ++failed;
            line.append("\t-\t-\tunreadable\n");
        } else {
            RowCounter counter;
            // A full decode is ok only if decode returns true, the callback saw no failure, and at
            // least as many rows arrived as the probed height.
            bool ok = src->decode(&counter) && !counter.failed && counter.rows >= src->height();
            // snprintf cuts the text to fit the 96-byte buffer.
            char buf[96];
            snprintf(buf, sizeof(buf), "\t%s\t%dx%d\t%s\n", sourceKind(src.get()), src->width(),
                     src->height(), ok ? "ok" : "failed");
            line.append(buf);
            if (ok)
                ++decoded;
            else
                ++failed;
        }
        fwrite(line.c_str(), 1, static_cast<size_t>(line.length()), stdout);
    });
    // Every counted image lands in exactly one of decoded, missing or failed. The exit code is
    // kExitOk even when some failed.
    printf("images=%d decoded=%d missing=%d failed=%d\n", total, decoded, missing, failed);
    return kExitOk;
}

const CommandRegistration kDecode(
    {"decode", "decode IMAGE OUT.png [--size WxH] [--bpp N]",
     "decode a JPEG, PNG or GIF file, print width=W height=H format=F and "
     "write it drawn into a buffer as PNG",
     2, 6, cmdDecode});
const CommandRegistration kImages({"images", "images BOOK",
                                   "list every image reference of a book: REF, KIND, FORMAT, WxH, "
                                   "ok|failed|missing; then a summary",
                                   1, 1, cmdImages});

}  // namespace
}  // namespace cli
