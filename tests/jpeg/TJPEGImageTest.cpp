#include "Errors.h"
#include "JpegDecoder.h"
#include "JpegFixtures.h"
#include "JpegMessageCodes.h"
#include "TJPEGImage.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <jerror.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The message of the error f throws as E, or a note that it threw none.
template <class E, class F>
QString errorOf(F &&f)
{
    try {
        f();
    } catch (const E &e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

class JpegFile : public ::testing::Test {
protected:
    FixtureFolder folder;
    const QByteArray baseline = encodeJpeg(redBlueImage(40, 24));
};

// ---------------------------------------------------------------- header

struct HeaderCase {
    const char *name;
    EncodeOptions options;
};

class JpegHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(JpegHeaderTest, loadReadsOnlyTheHeaderAndTheFirstDecodeGivesThePixels)
{
    FixtureFolder folder;
    const HeaderCase &c = GetParam();
    const QString path = folder.write("pic.jpg", encodeJpeg(redBlueImage(40, 24), c.options));

    TJPEGImage picture;
    picture.loadFromFile(path);
    EXPECT_EQ(picture.width(), 40);
    EXPECT_EQ(picture.height(), 24);
    EXPECT_EQ(picture.grayscale(), c.options.grayscale);
    EXPECT_EQ(picture.progressive(), c.options.progressive);
    EXPECT_TRUE(picture.image().isNull()) << "pixels decoded during loading";

    picture.decode();
    const QImage &image = picture.image();
    ASSERT_EQ(image.size(), QSize(40, 24));
    const QColor left = image.pixelColor(5, 12), right = image.pixelColor(34, 12);
    if (c.options.grayscale) {
        EXPECT_TRUE(near(left, QColor(left.red(), left.red(), left.red()), 2)) << qPrintable(left.name());
        EXPECT_GT(left.red(), right.red()) << "red is lighter than blue in grey";
    } else {
        EXPECT_TRUE(near(left, Qt::red)) << qPrintable(left.name());
        EXPECT_TRUE(near(right, Qt::blue)) << qPrintable(right.name());
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, JpegHeaderTest,
                         ::testing::Values(HeaderCase{"colour", {false, false}},
                                           HeaderCase{"greyscale", {true, false}},
                                           HeaderCase{"progressive", {false, true}},
                                           HeaderCase{"greyscaleProgressive", {true, true}}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- load errors

TEST_F(JpegFile, fileThatCannotBeOpenedNamesThePathAsGiven)
{
    QDir(folder.path({})).mkdir("folder.jpg");
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.path("fifo.jpg")).constData(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(folder.path("zero.jpg")).constData()), 0);
    const QString paths[] = {
        folder.path("missing.jpg"),
        folder.path("Data/STRUCTURE.JPG"), // missing folder
        folder.path("folder.jpg"),         // a folder, not a file
        folder.path("fifo.jpg"),           // would wait for a writer
        folder.path("zero.jpg"),           // would never end
    };
    for (const QString &path : paths) {
        SCOPED_TRACE(qPrintable(path));
        TJPEGImage picture;
        EXPECT_EQ(errorOf<EFOpenError>([&] { picture.loadFromFile(path); }),
                  QStringLiteral("Cannot open file ") + path);
    }
}

TEST_F(JpegFile, damagedStartFailsTheLoadWithTheRelease6bCodesAndKeepsThePicture)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        QString message;
    };
    QByteArray wrongStart = baseline;
    wrongStart[0] = 'G';
    wrongStart[1] = 'I';
    const Case cases[] = {
        {"another format", QByteArray("GIF89a\x01\x00\x01\x00", 10), "JPEG error #52"},
        {"first bytes overwritten", wrongStart, "JPEG error #52"},
        // The data ends before the first scan: no picture in it.
        {"cut inside the header", baseline.left(findMarker(baseline, 0xC0)), "JPEG error #50"},
    };
    TJPEGImage picture;
    picture.loadFromFile(folder.write("good.jpg", baseline));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.write("bad.jpg", c.bytes);
        EXPECT_EQ(errorOf<EJPEG>([&] { picture.loadFromFile(path); }), c.message);
        EXPECT_EQ(picture.width(), 40);
        EXPECT_EQ(picture.height(), 24);
    }
}

// ---------------------------------------------------------------- decoding

TEST_F(JpegFile, emptyFileLoadsWithoutSizeAndFailsOnceWhenDecoded)
{
    TJPEGImage picture;
    picture.loadFromFile(folder.write("empty.jpg", {}));
    EXPECT_TRUE(picture.empty());

    EXPECT_EQ(errorOf<EJPEG>([&] { picture.decode(); }), "JPEG error #41");
    EXPECT_EQ(errorOf<EJPEG>([&] { picture.decode(); }), "<no error>") << "reported twice";
    EXPECT_TRUE(picture.image().isNull());
}

TEST_F(JpegFile, fileCutShortAfterTheHeaderDecodesWhatItsDataCovers)
{
    const QImage tall = redBlueImage(32, 256);
    const QByteArray whole = encodeJpeg(tall);
    const int scanStart = scanDataStart(whole);
    // Keep the header and about the first quarter of the scan.
    const QByteArray cut = whole.left(scanStart + (whole.size() - scanStart) / 4);

    TJPEGImage picture;
    picture.loadFromFile(folder.write("cut.jpg", cut));
    EXPECT_NO_THROW(picture.decode());
    const QImage &image = picture.image();
    ASSERT_EQ(image.size(), tall.size());
    EXPECT_TRUE(near(image.pixelColor(4, 2), Qt::red));
    EXPECT_TRUE(near(image.pixelColor(28, 2), Qt::blue));
    // The decoder fills what is missing with opaque pixels of its own.
    EXPECT_EQ(image.pixelColor(4, 250).alpha(), 255);
    EXPECT_FALSE(near(image.pixelColor(4, 250), Qt::red)) << "the lost rows came back";
}

struct FatalCase {
    const char *name;
    QByteArray bytes;
    QString message;
    bool picturePartlyDrawn;
};

TEST_F(JpegFile, fatalErrorInTheDataIsReportedOnceAtDecodeAndKeepsWhatWasDecoded)
{
    const QByteArray progressive = encodeJpeg(redBlueImage(40, 24), {false, true});
    const FatalCase cases[] = {
        {"second scan in a one-scan file", withUnexpectedSecondScan(baseline), "JPEG error #34", true},
        {"impossible progressive band", withBadProgression(progressive), "JPEG error #15", false},
    };
    for (const FatalCase &c : cases) {
        SCOPED_TRACE(c.name);
        TJPEGImage picture;
        ASSERT_NO_THROW(picture.loadFromFile(folder.write("bad.jpg", c.bytes))) << "header is sound";

        EXPECT_EQ(errorOf<EJPEG>([&] { picture.decode(); }), c.message);
        EXPECT_EQ(errorOf<EJPEG>([&] { picture.decode(); }), "<no error>");
        if (c.picturePartlyDrawn) {
            ASSERT_EQ(picture.image().size(), QSize(40, 24));
            EXPECT_TRUE(near(picture.image().pixelColor(5, 20), Qt::red));
        } else {
            EXPECT_TRUE(picture.image().isNull());
        }
    }
}

TEST_F(JpegFile, headerAnnouncingAPictureTooLargeForMemoryFailsAtDecode)
{
    // Memory would hold it, but it is past the limit all the same.
    const int side = 9000;
    TJPEGImage picture;
    picture.loadFromFile(folder.write("huge.jpg", withFrameSize(baseline, side, side)));
    EXPECT_EQ(picture.width(), side);
    EXPECT_EQ(picture.height(), side);

    EXPECT_EQ(errorOf<EJPEG>([&] { picture.decode(); }), "JPEG error #53");
    EXPECT_TRUE(picture.image().isNull());
}

TEST_F(JpegFile, pictureOfTooManyPixelsIsRefusedAtAnyScale)
{
    // A few bytes of header; every block would be read even at 1/8.
    const int side = 1 << 14;
    const struct {
        int width, height;
        QString message;
    } cases[] = {
        {side, side, "<no error>"},
        {side, side + 1, "JPEG error #40"},
        {65500, 65500, "JPEG error #40"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.height);
        TJPEGImage picture;
        picture.loadFromFile(folder.write("wide.jpg", withFrameSize(baseline, c.width, c.height)));
        EXPECT_EQ(errorOf<EJPEG>([&] { picture.decode(QSize(64, 64)); }), c.message);
        EXPECT_EQ(picture.image().isNull(), c.message != "<no error>");
    }
}

TEST_F(JpegFile, scansPastTheLimitAreRefusedBeforeThePixels)
{
    const QByteArray progressive = encodeJpeg(redBlueImage(64, 48), {false, true});
    const struct {
        int scans;
        QString message;
    } cases[] = {
        {toolkit::kJpegMaxScans, "<no error>"},
        {toolkit::kJpegMaxScans + 1, "JPEG error #15"},
        {1000, "JPEG error #15"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scans);
        const QByteArray bytes = withScanCount(progressive, c.scans);
        ASSERT_EQ(scanCount(bytes), c.scans);
        TJPEGImage picture;
        picture.loadFromFile(folder.write("scans.jpg", bytes));
        EXPECT_EQ(errorOf<EJPEG>([&] { picture.decode(); }), c.message);
        EXPECT_EQ(picture.image().isNull(), c.message != "<no error>");
    }
}

TEST_F(JpegFile, inkPicturesAreDecodedToTheirColours)
{
    const struct {
        const char *name;
        EncodeOptions options;
    } cases[] = {
        {"Adobe CMYK", {false, false, Inks::AdobeCmyk}},
        {"Adobe YCCK", {false, false, Inks::AdobeYcck}},
        {"Adobe CMYK progressive", {false, true, Inks::AdobeCmyk}},
        {"plain CMYK", {false, false, Inks::PlainCmyk}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TJPEGImage picture;
        picture.loadFromFile(folder.write("inks.jpg", encodeJpeg(redBlueImage(40, 24), c.options)));
        ASSERT_NO_THROW(picture.decode());
        const QImage &image = picture.image();
        ASSERT_EQ(image.size(), QSize(40, 24));
        EXPECT_TRUE(near(image.pixelColor(5, 12), Qt::red)) << qPrintable(image.pixelColor(5, 12).name());
        EXPECT_TRUE(near(image.pixelColor(34, 12), Qt::blue)) << qPrintable(image.pixelColor(34, 12).name());
    }
}

TEST_F(JpegFile, largePictureIsDecodedAtAReducedScaleAndAgainWhenDrawnLarger)
{
    TJPEGImage picture;
    picture.loadFromFile(folder.write("large.jpg", encodeJpeg(redBlueImage(1600, 1200))));

    // At least twice the drawn size: 1/8 of it is.
    picture.decode(QSize(100, 75));
    EXPECT_EQ(picture.image().size(), QSize(200, 150));
    EXPECT_TRUE(near(picture.image().pixelColor(20, 75), Qt::red));
    EXPECT_TRUE(near(picture.image().pixelColor(180, 75), Qt::blue));

    // Still at least the drawn size: kept.
    const qint64 kept = picture.image().cacheKey();
    picture.decode(QSize(190, 140));
    EXPECT_EQ(picture.image().cacheKey(), kept);

    // Larger than the pixels: decoded again, at the 5/8 that gives twice it.
    picture.decode(QSize(401, 300));
    EXPECT_EQ(picture.image().size(), QSize(1000, 750));

    picture.decode();
    EXPECT_EQ(picture.image().size(), QSize(1600, 1200));
}

TEST_F(JpegFile, pictureAtMostTwiceTheDrawnSizeIsDecodedWhole)
{
    // The schema page draws a picture of twice its size, scaled down smoothly.
    TJPEGImage picture;
    picture.loadFromFile(folder.write("schema.jpg", encodeJpeg(redBlueImage(1642, 1018))));
    picture.decode(QSize(821, 509));
    EXPECT_EQ(picture.image().size(), QSize(1642, 1018));
}

TEST(JpegMessageCodes, installedCodesAreNumberedAsInRelease6b)
{
    struct Case {
        int native;
        int release6b;
    };
    // Numbers read off release 6b's message list.
    const Case cases[] = {
        {JMSG_NOMESSAGE, 0}, {JERR_BAD_BUFFER_MODE, 3}, {JERR_BAD_PROGRESSION, 15},
        {JERR_EOI_EXPECTED, 34}, {JERR_INPUT_EMPTY, 41}, {JERR_NO_SOI, 52},
        {JERR_OUT_OF_MEMORY, 53}, {JWRN_TOO_MUCH_DATA, 122},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.release6b);
        EXPECT_EQ(toolkit::jpegRelease6bCode(c.native), c.release6b);
    }
    EXPECT_EQ(toolkit::jpegRelease6bCode(JERR_BAD_ALLOC_CHUNK), toolkit::kJpegCodeNotIn6b + JERR_BAD_ALLOC_CHUNK)
        << "a code that 6b did not have";
}

TEST(JpegMessageCodes, release6bNumbersKeepTheLibrarysOrderWithoutGaps)
{
    // Later releases only insert codes, so walking the installed list and
    // skipping the new ones must count 0, 1, 2, ... with nothing left out.
    int next = 0;
    for (int native = 0; native < JMSG_LASTMSGCODE; ++native) {
        const int code = toolkit::jpegRelease6bCode(native);
        if (code >= toolkit::kJpegCodeNotIn6b)
            continue;
        EXPECT_EQ(code, next) << "installed code " << native;
        next = code + 1;
    }
    EXPECT_EQ(next, 123) << "release 6b has 123 message codes";
}

} // namespace
