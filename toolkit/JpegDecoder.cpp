#include "JpegDecoder.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>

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

// Decoded pixels as 0xAARRGGBB words in native byte order.
constexpr J_COLOR_SPACE kNativeArgb =
    Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRA : JCS_EXT_ARGB;

// Reads the header into *header and, unless canvas is null, decodes the
// pixels into it. Returns 0 or the fatal error's code.
int decompress(const unsigned char *data, std::size_t size, JpegHeader *header, std::size_t maxBytes,
               JpegCanvas *canvas)
{
    ErrorManager err;
    jpeg_decompress_struct cinfo = {};
    initErrorManager(&err);
    cinfo.err = &err.pub;
    if (canvas)
        canvas->rowsDecoded = 0;
    // Set before anything that can fail: jpeg_mem_src already rejects empty input.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return err.pub.msg_code;
    }
    jpeg_create_decompress(&cinfo);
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

    cinfo.out_color_space = kNativeArgb;
    jpeg_calc_output_dimensions(&cinfo);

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

    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels + std::size_t{cinfo.output_scanline} * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
        canvas->rowsDecoded = static_cast<int>(cinfo.output_scanline);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return 0;
}

} // namespace

int jpegReadHeader(const unsigned char *data, std::size_t size, JpegHeader *header)
{
    return decompress(data, size, header, 0, nullptr);
}

int jpegDecode(const unsigned char *data, std::size_t size, std::size_t maxBytes, JpegCanvas *canvas)
{
    JpegHeader header;
    return decompress(data, size, &header, maxBytes, canvas);
}

} // namespace toolkit
