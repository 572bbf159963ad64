// JPEG pictures through libjpeg (6b interface).
//
// Library errors jump back into decodeJpeg with longjmp, so that function and
// the callbacks the library calls hold no object with a destructor: every
// buffer is a plain allocation released in one cleanup path.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/log.h"
#include "graphics/imagedecoders.h"

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

namespace {

// Each fillInputBuffer call reads at most this many bytes into the source buffer, and the same
// buffer also holds the two-byte end marker supplied at a premature end.
constexpr size_t kInputBufferSize = 4096;
// Memory the library may use for its own structures (progressive pictures
// keep a whole-image coefficient buffer).
constexpr long kMaxJpegMemory = 512L * 1024 * 1024;

// pub comes first so that the library's err pointer, which points at pub, can be cast back to the
// whole struct in jpegErrorExit to reach jump.
struct JpegErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// pub comes first so that cinfo->src can be cast back to this struct; started records whether any
// read has returned bytes, which separates an empty stream from a truncated one.
struct JpegSource {
    jpeg_source_mgr pub;
    LVStream* stream;
    JOCTET* buffer;
    bool started;
};

// Replaces the library's fatal-error handler: it logs the formatted message and longjmps to the
// setjmp in decodeJpeg, which cleans up and returns 1, so this never returns to the library.
void jpegErrorExit(j_common_ptr cinfo) {
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    LOG_ERROR("ql_jpeg_error: %s", message);
    longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings such as JWRN_JPEG_EOF arrive here, are only logged, and decoding continues.
void jpegOutputMessage(j_common_ptr cinfo) {
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    LOG_DEBUG("jpeg: %s", message);
}

// Nothing to prepare: the buffer already exists, and bytes_in_buffer starting at 0 makes the
// library call fillInputBuffer on first need.
void initSource(j_decompress_ptr) {}

// A stream error is fatal through ERREXIT, which jumps away; otherwise it always returns TRUE,
// because this source never suspends.
boolean fillInputBuffer(j_decompress_ptr cinfo) {
    JpegSource* src = reinterpret_cast<JpegSource*>(cinfo->src);
    lvsize_t got = 0;
    if (src->stream->Read(src->buffer, kInputBufferSize, &got) != ResultOk)
        ERREXIT(cinfo, JERR_FILE_READ);
    if (got == 0) {
        if (!src->started) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        // A premature end: warn and supply an end-of-image marker, so that
        // what was decoded so far is shown.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        got = 2;
    }
    src->started = true;
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = got;
    return TRUE;
}

// Whole buffers are dropped and refilled until the rest fits. For example, with 100 bytes buffered
// and count 5000: 4900 remain after the first refill (4096 bytes), 804 after the next, and the
// pointer then advances 804 bytes.
void skipInputData(j_decompress_ptr cinfo, long count) {
    JpegSource* src = reinterpret_cast<JpegSource*>(cinfo->src);
    if (count <= 0) return;
    while (count > static_cast<long>(src->pub.bytes_in_buffer)) {
        count -= static_cast<long>(src->pub.bytes_in_buffer);
        fillInputBuffer(cinfo);
    }
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= static_cast<size_t>(count);
}

void termSource(j_decompress_ptr) {}

// With inverted (Adobe) data the bytes are used as they are; otherwise they are flipped first, so
// r = c' * k' / 255 on the flipped values. For example, no ink (all 0, not inverted) becomes 255 *
// 255 / 255 = 255 per channel, which is white. The top byte stays 0.
inline uint32_t cmykToRgb(int c, int m, int y, int k, bool inverted) {
    // Adobe files store inverted CMYK: the bytes are 255 - ink.
    if (!inverted) {
        c = 255 - c;
        m = 255 - m;
        y = 255 - y;
        k = 255 - k;
    }
    uint32_t r = static_cast<uint32_t>(c * k / 255), g = static_cast<uint32_t>(m * k / 255),
             b = static_cast<uint32_t>(y * k / 255);
    return (r << 16) | (g << 8) | b;
}

// runJpeg allocates this with calloc, so every pointer starts null and cleanup can run at any
// stage; everything the error jump needs lives here rather than in locals.
struct JpegJob {
    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    JpegSource src;
    LVImageSource* source;
    LVImageDecoderCallback* callback;
    LVPictureBuilder* builder;  // decodeScaled: told the size of the reduced rows
    int scaleDenom;             // the library's reduction: 1, 2, 4 or 8
    int width;
    int height;
    int* sourceWidth;  // the source's own fields, set once the header is read
    int* sourceHeight;
    // Plain allocations, freed after the decode and after a jump.
    JSAMPLE* scanline;
    uint32_t* row;
};

// free ignores null, and the pointers are reset afterwards, so a partly set-up job releases only
// what it holds.
void cleanup(JpegJob* job) {
    std::free(job->scanline);
    std::free(job->row);
    std::free(job->src.buffer);
    job->scanline = nullptr;
    job->row = nullptr;
    job->src.buffer = nullptr;
    jpeg_destroy_decompress(&job->cinfo);
}

// 0 success, 1 refused or failed.
int decodeJpeg(JpegJob* job) {
    // The error manager is installed before setjmp and jpeg_create_decompress because creation can
    // already report errors through it.
    job->cinfo.err = jpeg_std_error(&job->err.pub);
    job->err.pub.error_exit = jpegErrorExit;
    job->err.pub.output_message = jpegOutputMessage;
    // setjmp returns 0 on the first pass and nonzero when jpegErrorExit jumps back from any later
    // library call or ERREXIT.
    if (setjmp(job->err.jump)) {
        LOG_ERROR("JPEG setjmp error handling");
        LOG_DEBUG("JPEG decoder cleanup");
        cleanup(job);
        return 1;
    }
    jpeg_create_decompress(&job->cinfo);
    job->cinfo.mem->max_memory_to_use = kMaxJpegMemory;
    job->src.buffer = static_cast<JOCTET*>(std::malloc(kInputBufferSize));
    if (!job->src.buffer) {
        cleanup(job);
        return 1;
    }
    job->src.pub.init_source = initSource;
    job->src.pub.fill_input_buffer = fillInputBuffer;
    job->src.pub.skip_input_data = skipInputData;
    job->src.pub.resync_to_restart = jpeg_resync_to_restart;
    job->src.pub.term_source = termSource;
    job->src.pub.bytes_in_buffer = 0;
    job->src.pub.next_input_byte = nullptr;
    job->cinfo.src = &job->src.pub;

    jpeg_read_header(&job->cinfo, TRUE);
    int64_t w = job->cinfo.image_width, h = job->cinfo.image_height;
    // The size is checked in 64 bits so the product cannot overflow; 70000 x 70000 compares as
    // 4.9e9.
    if (w <= 0 || h <= 0 || w * h > kMaxImagePixels) {
        LOG_ERROR("JPEG of %lldx%lld refused", static_cast<long long>(w),
                  static_cast<long long>(h));
        cleanup(job);
        return 1;
    }
    job->width = static_cast<int>(w);
    job->height = static_cast<int>(h);
    *job->sourceWidth = job->width;
    *job->sourceHeight = job->height;
    // Without a callback only the size is wanted, as in decodeScaled's probe, so the job stops
    // after setting the source's fields.
    if (!job->callback) {
        cleanup(job);
        return 0;
    }
    J_COLOR_SPACE space = job->cinfo.jpeg_color_space;
    // YCCK is requested as CMYK output, grayscale stays one component, and every other space
    // becomes RGB.
    bool cmyk = space == JCS_CMYK || space == JCS_YCCK;
    bool gray = space == JCS_GRAYSCALE;
    job->cinfo.out_color_space = cmyk ? JCS_CMYK : gray ? JCS_GRAYSCALE : JCS_RGB;
    // The library rounds the output size up: a width of 1000 at denominator 8 gives 125.
    if (job->scaleDenom > 1) {
        job->cinfo.scale_num = 1;
        job->cinfo.scale_denom = static_cast<unsigned>(job->scaleDenom);
    }
    jpeg_start_decompress(&job->cinfo);
    int ow = static_cast<int>(job->cinfo.output_width);
    int oh = static_cast<int>(job->cinfo.output_height);
    int comps = job->cinfo.output_components;
    // Output sizes and component count are checked before allocating; ERREXIT jumps to the cleanup
    // path.
    if (ow <= 0 || ow > job->width || oh <= 0 || oh > job->height ||
        (comps != 1 && comps != 3 && comps != 4))
        ERREXIT(&job->cinfo, JERR_IMAGE_TOO_BIG);
    // The builder learns the reduced size before any row arrives.
    if (job->builder) job->builder->setSourceSize(ow, oh);
    job->callback->onDecodeStart(job->source);
    job->scanline = static_cast<JSAMPLE*>(std::malloc(static_cast<size_t>(ow) * comps));
    job->row = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(ow) * sizeof(uint32_t)));
    if (!job->scanline || !job->row) ERREXIT(&job->cinfo, JERR_OUT_OF_MEMORY);
    bool inverted = job->cinfo.saw_Adobe_marker;
    while (job->cinfo.output_scanline < job->cinfo.output_height) {
        int y = static_cast<int>(job->cinfo.output_scanline);
        JSAMPROW rows[1] = {job->scanline};
        // Rows are read one at a time; a short read ends the loop, and the decode still finishes
        // with onDecodeEnd(false).
        if (jpeg_read_scanlines(&job->cinfo, rows, 1) != 1) break;
        const JSAMPLE* s = job->scanline;
        for (int i = 0; i < ow; ++i) {
            if (comps == 3)
                job->row[i] = (static_cast<uint32_t>(s[3 * i]) << 16) |
                              (static_cast<uint32_t>(s[3 * i + 1]) << 8) | s[3 * i + 2];
            else if (comps == 1)
                job->row[i] = s[i] * 0x010101u;
            else
                job->row[i] =
                    cmykToRgb(s[4 * i], s[4 * i + 1], s[4 * i + 2], s[4 * i + 3], inverted);
        }
        job->callback->onRowDecoded(job->source, y, job->row);
    }
    job->callback->onDecodeEnd(job->source, false);
    cleanup(job);
    return 0;
}

}  // namespace

namespace {

// The stream is rewound because the header probe and the decode that follows each read from the
// start; width and height point at the source's own fields.
bool runJpeg(LVJpegImageSource* source, LVStream* stream, LVImageDecoderCallback* callback,
             LVPictureBuilder* builder, int scaleDenom, int* width, int* height) {
    if (!stream || stream->SetPos(0) != 0) return false;
    JpegJob* job = static_cast<JpegJob*>(std::calloc(1, sizeof(JpegJob)));
    if (!job) return false;
    job->src.stream = stream;
    job->source = source;
    job->callback = callback;
    job->builder = builder;
    job->scaleDenom = scaleDenom;
    job->sourceWidth = width;
    job->sourceHeight = height;
    int rc = decodeJpeg(job);
    std::free(job);
    return rc == 0;
}

}  // namespace

bool LVJpegImageSource::decode(LVImageDecoderCallback* callback) {
    return runJpeg(this, stream_.get(), callback, nullptr, 1, &width_, &height_);
}

bool LVJpegImageSource::decodeScaled(LVDecodedPicture& picture) {
    // The header gives the size when the source was not probed yet.
    if ((width_ <= 0 || height_ <= 0) &&
        !runJpeg(this, stream_.get(), nullptr, nullptr, 1, &width_, &height_))
        return false;
    // The largest reduction whose rows still cover the picture (the library
    // rounds the reduced size up).
    int denom = 1;
    // The largest denominator is tried first. For a 1000x800 source and a 200x150 picture: 8 gives
    // 125 < 200, so it is rejected; 4 gives 250 and 200, so denom becomes 4.
    for (int d : {8, 4, 2}) {
        if ((width_ + d - 1) / d >= picture.width && (height_ + d - 1) / d >= picture.height) {
            denom = d;
            break;
        }
    }
    // The builder serves as both the row callback and the receiver of the reduced size.
    LVPictureBuilder builder(picture);
    return runJpeg(this, stream_.get(), &builder, &builder, denom, &width_, &height_);
}
