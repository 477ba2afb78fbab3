#include "Errors.h"
#include "JpegFixtures.h"
#include "TImage.h"
#include "TestSupport.h"

#include <QAccessible>
#include <gtest/gtest.h>

namespace {

const QColor kBackground(0, 200, 0); // what the parent would show

// The control as it draws itself over a plain background.
QImage rendered(TImage &control)
{
    QImage target(control.size(), QImage::Format_ARGB32_Premultiplied);
    target.fill(kBackground);
    control.render(&target, QPoint(), QRegion(), QWidget::DrawChildren);
    return target;
}

class TImageTest : public ::testing::Test {
protected:
    FixtureFolder folder;
    const QString redBlue = folder.write("redblue.jpg", encodeJpeg(redBlueImage(16, 8)));
    TImage control;
};

TEST_F(TImageTest, extensionPicksTheDecoderWithoutRegardToCase)
{
    const QByteArray bytes = encodeJpeg(redBlueImage(16, 8));
    for (const char *name : {"a.jpg", "b.JPG", "c.jpeg", "d.JpEg"}) {
        SCOPED_TRACE(name);
        EXPECT_NO_THROW(control.loadPicture(folder.write(name, bytes)));
    }
}

TEST_F(TImageTest, failedLoadKeepsThePictureItHad)
{
    control.loadPicture(redBlue);
    const TJPEGImage *before = control.picture();
    ASSERT_NE(before, nullptr);

    struct Case {
        const char *name;
        QString path;
        QString message;
    };
    const QString missing = folder.path("missing.jpg");
    const Case cases[] = {
        {"unknown extension", folder.write("pic.png", encodeJpeg(redBlueImage(4, 4))),
         "Unknown picture file extension (.png)"},
        {"no extension", folder.write("pic", encodeJpeg(redBlueImage(4, 4))), "Unknown picture file extension (.)"},
        {"missing file", missing, "Cannot open file " + missing},
        {"not a JPEG", folder.write("gif.jpg", "GIF89a"), "JPEG error #52"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            control.loadPicture(c.path);
            ADD_FAILURE() << "loaded";
        } catch (const Exception &e) {
            EXPECT_EQ(e.message(), c.message);
        }
        EXPECT_EQ(control.picture(), before);
        EXPECT_TRUE(near(rendered(control).pixelColor(2, 4), Qt::red));
    }
}

TEST_F(TImageTest, picturesAreDecodedAtTheFirstDrawNotAtLoading)
{
    control.resize(16, 8);
    control.loadPicture(redBlue);
    EXPECT_TRUE(control.picture()->image().isNull());
    rendered(control);
    EXPECT_FALSE(control.picture()->image().isNull());
}

TEST_F(TImageTest, autoSizeTakesThePicturesSizeAndKeepsTheStoredOneWithoutIt)
{
    control.resize(1300, 1000);
    control.setAutoSize(true);
    EXPECT_EQ(control.size(), QSize(1300, 1000)) << "no picture yet";

    control.loadPicture(folder.write("empty.jpg", {}));
    EXPECT_EQ(control.size(), QSize(1300, 1000)) << "a picture with no size";

    control.loadPicture(redBlue);
    EXPECT_EQ(control.size(), QSize(16, 8));
}

TEST_F(TImageTest, autoSizeSwitchedOnLaterTakesTheLoadedPicturesSize)
{
    control.resize(300, 200);
    control.loadPicture(redBlue);
    EXPECT_EQ(control.size(), QSize(300, 200));
    control.setAutoSize(true);
    EXPECT_EQ(control.size(), QSize(16, 8));
}

TEST_F(TImageTest, stretchScalesThePictureToTheControlInBothDirections)
{
    control.resize(160, 120);
    control.loadPicture(redBlue);

    // 10 times wider but 15 times taller: a uniform scale would leave the
    // bottom of the control empty.
    control.setStretch(true);
    QImage shown = rendered(control);
    EXPECT_TRUE(near(shown.pixelColor(10, 110), Qt::red));
    EXPECT_TRUE(near(shown.pixelColor(40, 60), Qt::red));
    EXPECT_TRUE(near(shown.pixelColor(120, 60), Qt::blue));
    EXPECT_TRUE(near(shown.pixelColor(150, 5), Qt::blue));

    control.setStretch(false);
    shown = rendered(control);
    EXPECT_TRUE(near(shown.pixelColor(2, 4), Qt::red));
    EXPECT_TRUE(near(shown.pixelColor(13, 4), Qt::blue));
    EXPECT_EQ(shown.pixelColor(20, 4), kBackground);
    EXPECT_EQ(shown.pixelColor(2, 20), kBackground);
}

TEST_F(TImageTest, stretchedPictureIsDecodedForTheSizeItIsDrawnAt)
{
    control.resize(100, 75);
    control.setStretch(true);
    control.loadPicture(folder.write("large.jpg", encodeJpeg(redBlueImage(1600, 1200))));

    QImage shown = rendered(control);
    EXPECT_EQ(control.picture()->image().size(), QSize(200, 150));
    EXPECT_TRUE(near(shown.pixelColor(10, 40), Qt::red));
    EXPECT_TRUE(near(shown.pixelColor(90, 40), Qt::blue));

    control.resize(400, 300); // a window maximised later
    shown = rendered(control);
    EXPECT_GE(control.picture()->image().width(), 800);
    EXPECT_TRUE(near(shown.pixelColor(190, 150), Qt::red));
    EXPECT_TRUE(near(shown.pixelColor(210, 150), Qt::blue));
}

// The schema picture is drawn at twice the page's size: shrunk to the page,
// one-pixel lines and text strokes must blend, not drop every other pixel.
TEST_F(TImageTest, stretchShrinksThePictureSmoothly)
{
    QImage stripes(64, 32, QImage::Format_RGB32);
    for (int x = 0; x < stripes.width(); ++x)
        for (int y = 0; y < stripes.height(); ++y)
            stripes.setPixelColor(x, y, x % 2 ? Qt::white : Qt::black);
    control.resize(32, 16);
    control.loadPicture(folder.write("stripes.jpg", encodeJpeg(stripes, {true, false})));
    control.setStretch(true);
    const QImage shown = rendered(control);
    for (int x = 2; x < 30; ++x)
        EXPECT_TRUE(near(shown.pixelColor(x, 8), QColor(128, 128, 128), 60)) << x << ": " << shown.pixelColor(x, 8).lightness();
}

TEST_F(TImageTest, withoutAPictureNothingIsDrawn)
{
    control.resize(40, 30);
    control.setStretch(true);
    const QImage shown = rendered(control);
    for (const QPoint p : {QPoint(0, 0), QPoint(20, 15), QPoint(39, 29)})
        EXPECT_EQ(shown.pixelColor(p), kBackground);
}

struct DrawCase {
    const char *name;
    QByteArray bytes;
    QStringList shown;
    bool drawsPicture;
};

TEST_F(TImageTest, decodeErrorAtTheFirstDrawIsShownOnceAndLaterDrawsShowWhatWasDecoded)
{
    const QImage tall = redBlueImage(32, 256);
    const QByteArray whole = encodeJpeg(tall);
    const QByteArray baseline = encodeJpeg(redBlueImage(16, 8));
    const DrawCase cases[] = {
        {"empty file", {}, {"JPEG error #41."}, false},
        {"fatal error after the picture", withUnexpectedSecondScan(baseline), {"JPEG error #34."}, true},
        {"fatal error before any row", withBadProgression(encodeJpeg(redBlueImage(16, 8), {false, true})),
         {"JPEG error #15."}, false},
        {"file cut short", whole.left(scanDataStart(whole) + (whole.size() - scanDataStart(whole)) / 4), {}, true},
    };
    for (const DrawCase &c : cases) {
        SCOPED_TRACE(c.name);
        TImage image;
        image.resize(16, 8);
        image.setStretch(true);
        image.loadPicture(folder.write("pic.jpg", c.bytes));

        ErrorBoxRecorder box;
        const QImage first = rendered(image);
        const QImage second = rendered(image);
        EXPECT_EQ(box.shown, c.shown);
        EXPECT_EQ(first, second);
        EXPECT_EQ(near(second.pixelColor(1, 1), Qt::red), c.drawsPicture);
        if (!c.drawsPicture) {
            EXPECT_EQ(second.pixelColor(1, 1), kBackground);
        }
    }
}

TEST(TImageAccessibility, isAGraphicNamedAfterTheComponent)
{
    TImage image;
    image.setObjectName("Image1");
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&image);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Graphic);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Image1");
}

} // namespace
