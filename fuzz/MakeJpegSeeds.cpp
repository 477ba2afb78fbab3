// Writes the small JPEG seeds of corpus/jpeg: one file per shape the
// decoder must handle. Run by hand when a shape is added:
//   build/fuzz/fuzz_jpeg_seeds fuzz/corpus/jpeg
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <string>
#include <vector>

namespace {

struct Shape {
    const char *name;
    J_COLOR_SPACE space;
    int components;
    bool progressive;
    int restartRows;
    bool optimize;
    int width, height;
    bool ycck = false; // CMYK stored as YCCK, as libjpeg's default has it
};

void write(const std::string &path, const Shape &s)
{
    std::FILE *out = std::fopen(path.c_str(), "wb");
    if (!out) {
        std::perror(path.c_str());
        return;
    }
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, out);
    c.image_width = JDIMENSION(s.width);
    c.image_height = JDIMENSION(s.height);
    c.input_components = s.components;
    c.in_color_space = s.space;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 50, TRUE);
    if (s.space == JCS_CMYK && !s.ycck)
        jpeg_set_colorspace(&c, JCS_CMYK);
    if (s.progressive)
        jpeg_simple_progression(&c);
    c.restart_in_rows = s.restartRows;
    c.optimize_coding = s.optimize ? TRUE : FALSE;
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(size_t(s.width * s.components));
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            for (int k = 0; k < s.components; ++k)
                row[size_t(x * s.components + k)] = JSAMPLE((x * 16 + y * 8 + k * 80) & 0xFF);
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(out);
}

} // namespace

int main(int argc, char **argv)
{
    const std::string folder = argc > 1 ? argv[1] : ".";
    const Shape shapes[] = {
        {"baseline", JCS_RGB, 3, false, 0, false, 16, 16},
        {"baseline-odd-size", JCS_RGB, 3, false, 0, true, 13, 7},
        {"progressive", JCS_RGB, 3, true, 0, false, 16, 16},
        {"greyscale", JCS_GRAYSCALE, 1, false, 0, false, 16, 8},
        {"greyscale-progressive", JCS_GRAYSCALE, 1, true, 0, false, 8, 16},
        {"cmyk", JCS_CMYK, 4, false, 0, false, 16, 16},
        {"cmyk-progressive", JCS_CMYK, 4, true, 0, false, 8, 8},
        {"ycck", JCS_CMYK, 4, false, 0, false, 16, 8, true},
        {"restart-markers", JCS_RGB, 3, false, 1, false, 16, 32},
        {"restart-markers-progressive", JCS_RGB, 3, true, 1, false, 16, 32},
    };
    for (const Shape &s : shapes)
        write(folder + "/" + s.name + ".jpg", s);
    return 0;
}
