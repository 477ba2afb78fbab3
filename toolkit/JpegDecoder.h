// A thin layer over libjpeg's decompressor that turns its fatal errors into
// return codes. libjpeg reports a fatal error by calling back into the
// caller, who must not return to the library; these functions catch that
// with setjmp/longjmp inside, so no C++ frame ever lies between the jump and
// its target.
#pragma once

#include <cstddef>

namespace toolkit {

// Files with more scans than this fail to decode with JERR_BAD_PROGRESSION.
constexpr int kJpegMaxScans = 200;

// Pictures of more pixels than this fail to decode with JERR_IMAGE_TOO_BIG:
// the decoder reads every block at any scale, so a header of a few bytes
// announcing 65500 x 65500 would take seconds even at 1/8 (about half a
// second at this size).
constexpr unsigned long long kJpegMaxPixels = 1ull << 28;

struct JpegHeader {
    int width = 0;
    int height = 0;
    bool grayscale = false;
    bool progressive = false;
};

// Where decoded pixels go. allocate is called once, after the header is read
// and before any pixel is decoded; it returns the first row of a width x
// height buffer of 32-bit 0xAARRGGBB pixels in native byte order (rows
// *stride bytes apart), or nullptr when it cannot have one. It must return
// normally (no exception). rowsDecoded counts the rows written so far.
struct JpegCanvas {
    unsigned char *(*allocate)(void *context, int width, int height, std::size_t *stride) = nullptr;
    void *context = nullptr;
    int rowsDecoded = 0;
};

// Parses the header of the size bytes at data into *header.
// Returns 0, or the installed library's code of the fatal error.
int jpegReadHeader(const unsigned char *data, std::size_t size, JpegHeader *header);

// Decodes the size bytes at data into canvas, at the smallest of the
// decoder's scales (1/8 to 8/8) that gives at least minWidth x minHeight
// pixels, or at full size. CMYK and YCCK pictures come out as RGB. A picture
// whose decoded pixels would take more than maxBytes is refused with
// JERR_OUT_OF_MEMORY before anything is allocated. Warnings (a file cut short, a damaged stretch of
// data) are ignored: the decoder fills in what is missing.
// Returns 0, or the installed library's code of the fatal error; the rows
// decoded before the error stay in the canvas.
int jpegDecode(const unsigned char *data, std::size_t size, std::size_t maxBytes, int minWidth, int minHeight,
               JpegCanvas *canvas);

} // namespace toolkit
