#include "JpegDecoder.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <QtGlobal>

#include <jpeglib.h>
#include <jerror.h>

// Nothing in this file may hold an object with a destructor in a function
// that calls setjmp: longjmp would skip it.

namespace toolkit {

namespace {

struct ErrorManager {
    jpeg_error_mgr pub; // first, so libjpeg's pointer is also ours
    std::jmp_buf jump;
};

void errorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1);
}

// libjpeg's default handlers print warnings and traces to stderr.
void emitMessage(j_common_ptr, int) {}
void outputMessage(j_common_ptr) {}

void initErrorManager(ErrorManager *err)
{
    jpeg_std_error(&err->pub);
    err->pub.error_exit = errorExit;
    err->pub.emit_message = emitMessage;
    err->pub.output_message = outputMessage;
}

// A file whose scans go past this many is refused before its pixels are
// decoded: each scan walks the whole picture again, so a few kilobytes of
// repeated tiny scans could hold the window for minutes. Real encoders write
// about ten.
void limitScans(j_common_ptr cinfo)
{
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kJpegMaxScans)
        ERREXIT(cinfo, JERR_BAD_PROGRESSION);
}

// Decoded pixels as 0xAARRGGBB words in native byte order.
constexpr J_COLOR_SPACE kNativeArgb =
    Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRA : JCS_EXT_ARGB;

// Picks the smallest of the decoder's scales N/8 whose picture is at least
// minWidth x minHeight; the full size when none is.
void chooseScale(j_decompress_ptr cinfo, int minWidth, int minHeight)
{
    cinfo->scale_denom = 8;
    for (unsigned n = 1; n <= 8; ++n) {
        cinfo->scale_num = n;
        jpeg_calc_output_dimensions(cinfo);
        if (int(cinfo->output_width) >= minWidth && int(cinfo->output_height) >= minHeight)
            return;
    }
}

// Ink amounts to the RGB of an ARGB pixel. Adobe's files store the inks
// inverted (0 is full ink), and are the ones that carry its marker.
void cmykToArgb(const JSAMPLE *cmyk, std::uint32_t *argb, JDIMENSION width, bool inverted)
{
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4) {
        unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        argb[x] = 0xFF000000u | (c * k / 255) << 16 | (m * k / 255) << 8 | (y * k / 255);
    }
}

// Reads the header into *header and, unless canvas is null, decodes the
// pixels into it. Returns 0 or the fatal error's code.
int decompress(const unsigned char *data, std::size_t size, JpegHeader *header, std::size_t maxBytes,
               int minWidth, int minHeight, JpegCanvas *canvas)
{
    ErrorManager err;
    jpeg_decompress_struct cinfo = {};
    jpeg_progress_mgr progress = {};
    progress.progress_monitor = limitScans;
    initErrorManager(&err);
    cinfo.err = &err.pub;
    // Freed at the jump too: malloc'd, as nothing here may have a
    // destructor; volatile, as it changes after setjmp.
    JSAMPLE *volatile cmykRow = nullptr;
    if (canvas)
        canvas->rowsDecoded = 0;
    // Set before anything that can fail: jpeg_mem_src already rejects empty input.
    if (setjmp(err.jump)) {
        std::free(cmykRow);
        jpeg_destroy_decompress(&cinfo);
        return err.pub.msg_code;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.progress = &progress;
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    header->width = static_cast<int>(cinfo.image_width);
    header->height = static_cast<int>(cinfo.image_height);
    header->grayscale = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    header->progressive = cinfo.progressive_mode != 0;
    if (!canvas) {
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }

    if (std::uint64_t{cinfo.image_width} * cinfo.image_height > kJpegMaxPixels) {
        jpeg_destroy_decompress(&cinfo);
        return JERR_IMAGE_TOO_BIG;
    }

    // The decoder turns inks into no RGB of its own.
    const bool inks = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = inks ? JCS_CMYK : kNativeArgb;
    chooseScale(&cinfo, minWidth, minHeight);

    // A header may announce up to 65500 x 65500 pixels; refuse what we could
    // not hold rather than let the allocation fail or swap the machine to death.
    const std::uint64_t bytes = std::uint64_t{cinfo.output_width} * cinfo.output_height * 4;
    std::size_t stride = 0;
    unsigned char *pixels = nullptr;
    if (bytes <= maxBytes)
        pixels = canvas->allocate(canvas->context, static_cast<int>(cinfo.output_width),
                                  static_cast<int>(cinfo.output_height), &stride);
    if (!pixels) {
        jpeg_destroy_decompress(&cinfo);
        return JERR_OUT_OF_MEMORY;
    }
    // Also bounds the decoder's own buffers (a progressive picture keeps all
    // its coefficients).
    cinfo.mem->max_memory_to_use = static_cast<long>(maxBytes);

    if (inks && !(cmykRow = static_cast<JSAMPLE *>(std::malloc(std::size_t{cinfo.output_width} * 4)))) {
        jpeg_destroy_decompress(&cinfo);
        return JERR_OUT_OF_MEMORY;
    }

    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
        unsigned char *target = pixels + std::size_t{cinfo.output_scanline} * stride;
        JSAMPROW row = inks ? cmykRow : target;
        jpeg_read_scanlines(&cinfo, &row, 1);
        if (inks)
            cmykToArgb(cmykRow, reinterpret_cast<std::uint32_t *>(target), cinfo.output_width,
                       cinfo.saw_Adobe_marker);
        canvas->rowsDecoded = static_cast<int>(cinfo.output_scanline);
    }
    jpeg_finish_decompress(&cinfo);
    std::free(cmykRow);
    jpeg_destroy_decompress(&cinfo);
    return 0;
}

} // namespace

int jpegReadHeader(const unsigned char *data, std::size_t size, JpegHeader *header)
{
    return decompress(data, size, header, 0, 0, 0, nullptr);
}

int jpegDecode(const unsigned char *data, std::size_t size, std::size_t maxBytes, int minWidth, int minHeight,
               JpegCanvas *canvas)
{
    JpegHeader header;
    return decompress(data, size, &header, maxBytes, minWidth, minHeight, canvas);
}

} // namespace toolkit
