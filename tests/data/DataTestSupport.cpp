#include "DataTestSupport.h"

#include <QFile>

#include <csetjmp>
#include <cstdio>
#include <memory>

#include <iconv.h>
#include <jpeglib.h>
#include <sqlite3.h>

namespace datatest {

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw datafolder::Error(QStringLiteral("cannot write %1").arg(path));
}

void createDatabase(const QString &path, const QString &sql)
{
    sqlite3 *raw = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    const datafolder::Database db(raw);
    datafolder::execute(db.get(), sql);
}

namespace {

struct DecodeError {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void onDecodeError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<DecodeError *>(cinfo->err)->jump, 1);
}

// No C++ objects in here: longjmp skips destructors.
bool decode(const unsigned char *data, unsigned long size, unsigned char *row, unsigned rowSize, unsigned *width,
            unsigned *height)
{
    jpeg_decompress_struct cinfo;
    DecodeError error;
    cinfo.err = jpeg_std_error(&error.base);
    error.base.error_exit = onDecodeError;
    error.base.emit_message = [](j_common_ptr, int) {};
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, size);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_width * 3 > rowSize) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {row};
        jpeg_read_scanlines(&cinfo, rows, 1);
    }
    // A stream that ended early is only a warning to libjpeg; a complete
    // file leaves none behind.
    const bool complete = cinfo.err->num_warnings == 0;
    *width = cinfo.output_width;
    *height = cinfo.output_height;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return complete;
}

} // namespace

std::optional<QSize> decodeJpeg(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    QByteArray row(3 * 65536, '\0');
    unsigned width = 0, height = 0;
    if (!decode(reinterpret_cast<const unsigned char *>(bytes.constData()), static_cast<unsigned long>(bytes.size()),
                reinterpret_cast<unsigned char *>(row.data()), unsigned(row.size()), &width, &height))
        return std::nullopt;
    return QSize(int(width), int(height));
}

QString fromWindows1251(const QByteArray &bytes)
{
    const iconv_t cd = iconv_open("UTF-8", "WINDOWS-1251");
    QByteArray input = bytes;
    QByteArray output(bytes.size() * 3 + 1, '\0');
    char *in = input.data();
    char *out = output.data();
    size_t inLeft = size_t(input.size()), outLeft = size_t(output.size());
    const bool ok = iconv(cd, &in, &inLeft, &out, &outLeft) != size_t(-1);
    iconv_close(cd);
    if (!ok)
        throw datafolder::Error(QStringLiteral("not Windows-1251 text"));
    output.truncate(out - output.data());
    return QString::fromUtf8(output);
}

bool onlyCrLfBreaks(const QByteArray &bytes)
{
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n'))
            return false;
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))
            return false;
    }
    return true;
}

QString scalar(sqlite3 *db, const QString &sql)
{
    const datafolder::Statement stmt = datafolder::prepare(db, sql);
    if (sqlite3_step(stmt.get()) != SQLITE_ROW)
        return {};
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt.get(), 0));
    return text ? QString::fromUtf8(text) : QString();
}

} // namespace datatest
