#include "JpegWriter.h"

#include "Database.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace datafolder {

namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg's default handler ends the process; come back to encode() instead.
[[noreturn]] void onFatalError(j_common_ptr cinfo)
{
    auto *manager = reinterpret_cast<ErrorManager *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->message);
    std::longjmp(manager->jump, 1);
}

// Kept free of C++ objects: longjmp skips destructors. Returns false with
// `manager.message` set on failure; on success `out`/`outSize` hold a
// malloc'd buffer that the caller frees.
bool encode(const unsigned char *pixels, int width, int height, int stride, int quality, ErrorManager &manager,
            unsigned char **out, unsigned long *outSize)
{
    jpeg_compress_struct cinfo;
    cinfo.err = jpeg_std_error(&manager.base);
    manager.base.error_exit = onFatalError;
    if (setjmp(manager.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(*out);
        *out = nullptr;
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, outSize);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    for (int i = 0; i < cinfo.num_components; ++i) {
        cinfo.comp_info[i].h_samp_factor = 1;
        cinfo.comp_info[i].v_samp_factor = 1;
    }
    cinfo.optimize_coding = TRUE;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + std::ptrdiff_t(cinfo.next_scanline) * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

} // namespace

QByteArray encodeJpeg(const QImage &image, int quality)
{
    if (image.isNull())
        throw Error(QStringLiteral("Cannot encode an empty picture as JPEG"));
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    ErrorManager manager{};
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    if (!encode(rgb.constBits(), rgb.width(), rgb.height(), int(rgb.bytesPerLine()), quality, manager, &buffer, &size))
        throw Error(QStringLiteral("JPEG encoding failed: %1").arg(QString::fromLocal8Bit(manager.message)));
    QByteArray bytes(reinterpret_cast<const char *>(buffer), qsizetype(size));
    std::free(buffer);
    return bytes;
}

} // namespace datafolder
