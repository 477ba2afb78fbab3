#include "TPanel.h"
#include "TSpeedButton.h"

#include <QAccessible>
#include <QImage>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <functional>
#include <gtest/gtest.h>

namespace {

const QColor cream(254, 242, 218);
const QColor olive(128, 128, 0);
const QColor purple(128, 0, 128);
const QColor yellow(255, 255, 0);
const QColor darkGrey(128, 128, 128);

bool contains(const QImage &img, const QColor &c)
{
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) == c.rgb())
                return true;
    return false;
}

// A cream toolbar holding one button, as on the window, with the pointer
// driven through the window as the system would deliver it.
class Toolbar {
public:
    QWidget window;
    TPanel *const toolbar = new TPanel(&window);
    TSpeedButton *const button = new TSpeedButton(toolbar);
    int clicks = 0;

    explicit Toolbar(const QString &glyph = QStringLiteral(":/glyphs/open.xpm"))
    {
        window.resize(300, 80);
        toolbar->setColor(cream);
        toolbar->setGeometry(0, 0, 300, 41);
        button->setGeometry(16, 8, 97, 25);
        button->setText(QStringLiteral("ОТКРЫТЬ"));
        button->setGlyph(glyph);
        QObject::connect(button, &QAbstractButton::clicked, [this] { ++clicks; });
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        moveAway();
    }

    QPoint onButton() const { return button->mapTo(&window, button->rect().center()); }
    QPoint offButton() const { return {250, 60}; }

    void moveTo(QPoint p) { QTest::mouseMove(window.windowHandle(), p); }
    void moveAway() { moveTo(offButton()); }
    void press(QPoint p) { QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, p); }
    void release(QPoint p) { QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, p); }

    // What the user sees of the button: the toolbar's pixels under it.
    QImage look() const { return toolbar->grab(button->geometry()).toImage(); }

    QColor role(QPalette::ColorRole r) const { return button->palette().color(QPalette::Active, r); }
};

using Gesture = std::function<void(Toolbar &)>;

struct ClickCase {
    const char *name;
    Gesture gesture;
    int clicks;
};

class SpeedButtonClicks : public ::testing::TestWithParam<ClickCase> {};

TEST_P(SpeedButtonClicks, firesOnlyOnReleaseOverTheButton)
{
    Toolbar t;
    GetParam().gesture(t);
    EXPECT_EQ(t.clicks, GetParam().clicks);
}

INSTANTIATE_TEST_SUITE_P(
    Gestures, SpeedButtonClicks,
    ::testing::Values(
        ClickCase{"click", [](Toolbar &t) { t.moveTo(t.onButton()); t.press(t.onButton()); t.release(t.onButton()); }, 1},
        ClickCase{"press_move_off_release",
                  [](Toolbar &t) {
                      t.moveTo(t.onButton());
                      t.press(t.onButton());
                      t.moveTo(t.offButton());
                      t.release(t.offButton());
                  },
                  0},
        ClickCase{"press_off_and_back_release",
                  [](Toolbar &t) {
                      t.moveTo(t.onButton());
                      t.press(t.onButton());
                      t.moveTo(t.offButton());
                      t.moveTo(t.onButton());
                      t.release(t.onButton());
                  },
                  1},
        ClickCase{"double_click_acts_as_two",
                  [](Toolbar &t) {
                      t.moveTo(t.onButton());
                      QTest::mouseDClick(t.window.windowHandle(), Qt::LeftButton, {}, t.onButton());
                  },
                  2},
        ClickCase{"right_button", [](Toolbar &t) { QTest::mouseClick(t.window.windowHandle(), Qt::RightButton, {}, t.onButton()); }, 0},
        ClickCase{"toolbar_disabled",
                  [](Toolbar &t) {
                      t.toolbar->setEnabled(false);
                      t.moveTo(t.onButton());
                      QTest::mouseDClick(t.window.windowHandle(), Qt::LeftButton, {}, t.onButton());
                  },
                  0},
        ClickCase{"toolbar_disabled_while_held",
                  [](Toolbar &t) {
                      t.moveTo(t.onButton());
                      t.press(t.onButton());
                      t.toolbar->setEnabled(false);
                      t.release(t.onButton());
                  },
                  0},
        ClickCase{"mnemonic_is_no_accelerator",
                  [](Toolbar &t) {
                      t.button->setText(QStringLiteral("&Open"));
                      t.window.activateWindow();
                      ASSERT_TRUE(QTest::qWaitForWindowActive(&t.window));
                      QTest::keyClick(t.window.windowHandle(), Qt::Key_O, Qt::AltModifier);
                      // A shortcut would press the button through a 100 ms click animation.
                      QTest::qWait(300);
                  },
                  0}),
    [](const auto &info) { return std::string(info.param.name); });

// The frame a state shows, read at the button's top-left and bottom-right pixels.
struct FrameCase {
    const char *name;
    Gesture gesture;
    QPalette::ColorRole topLeft;     // Window: no frame, the toolbar shows
    QPalette::ColorRole bottomRight;
};

class SpeedButtonFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(SpeedButtonFrames, frameFollowsPointerAndButton)
{
    Toolbar t;
    GetParam().gesture(t);
    const QImage img = t.look();
    const auto expected = [&](QPalette::ColorRole r) { return r == QPalette::Window ? cream : t.role(r); };
    EXPECT_EQ(img.pixel(0, 0), expected(GetParam().topLeft).rgb());
    EXPECT_EQ(img.pixel(img.width() - 1, img.height() - 1), expected(GetParam().bottomRight).rgb());
}

INSTANTIATE_TEST_SUITE_P(
    States, SpeedButtonFrames,
    ::testing::Values(
        FrameCase{"at_rest", [](Toolbar &) {}, QPalette::Window, QPalette::Window},
        FrameCase{"hovered_raised", [](Toolbar &t) { t.moveTo(t.onButton()); }, QPalette::Light, QPalette::Dark},
        FrameCase{"pressed_sunken", [](Toolbar &t) { t.moveTo(t.onButton()); t.press(t.onButton()); }, QPalette::Dark, QPalette::Light},
        FrameCase{"held_off_raised",
                  [](Toolbar &t) {
                      t.moveTo(t.onButton());
                      t.press(t.onButton());
                      t.moveTo(t.offButton());
                  },
                  QPalette::Light, QPalette::Dark},
        FrameCase{"released_off_at_rest",
                  [](Toolbar &t) {
                      t.moveTo(t.onButton());
                      t.press(t.onButton());
                      t.moveTo(t.offButton());
                      t.release(t.offButton());
                  },
                  QPalette::Window, QPalette::Window},
        FrameCase{"left_after_hover", [](Toolbar &t) { t.moveTo(t.onButton()); t.moveAway(); }, QPalette::Window, QPalette::Window},
        FrameCase{"toolbar_disabled_hovered",
                  [](Toolbar &t) {
                      t.toolbar->setEnabled(false);
                      t.moveTo(t.onButton());
                  },
                  QPalette::Window, QPalette::Window},
        FrameCase{"toolbar_enabled_again_under_pointer",
                  [](Toolbar &t) {
                      t.toolbar->setEnabled(false);
                      t.moveTo(t.onButton());
                      t.toolbar->setEnabled(true);
                  },
                  QPalette::Light, QPalette::Dark},
        FrameCase{"not_flat_has_a_frame_at_rest", [](Toolbar &t) { t.button->setFlat(false); }, QPalette::Light, QPalette::Shadow}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SpeedButton, pressedContentShiftsOnePixelRightAndDown)
{
    Toolbar t;
    t.moveTo(t.onButton());
    const QImage up = t.look();
    t.press(t.onButton());
    const QImage down = t.look();
    ASSERT_NE(up, down);
    // Inside the frame every pixel moved by (1, 1).
    for (int y = 1; y < up.height() - 3; ++y)
        for (int x = 1; x < up.width() - 3; ++x)
            ASSERT_EQ(down.pixelColor(x + 1, y + 1), up.pixelColor(x, y)) << "at " << x << "," << y;
}

TEST(SpeedButton, disabledToolbarKeepsTheEnabledLookAndTheArrow)
{
    Toolbar t;
    t.moveTo(t.onButton());
    EXPECT_EQ(t.button->cursor().shape(), Qt::PointingHandCursor);
    t.moveAway();
    const QImage enabled = t.look();
    ASSERT_TRUE(contains(enabled, yellow)) << "the normal glyph is drawn";

    t.toolbar->setEnabled(false);
    EXPECT_EQ(t.look(), enabled);
    t.moveTo(t.onButton());
    EXPECT_EQ(t.look(), enabled) << "no hover frame";
    EXPECT_EQ(t.button->cursor().shape(), Qt::ArrowCursor);

    t.toolbar->setEnabled(true);
    EXPECT_EQ(t.button->cursor().shape(), Qt::PointingHandCursor);
}

TEST(SpeedButton, cursorSetWhileTheToolbarIsDisabledWaitsForIt)
{
    TPanel toolbar;
    toolbar.setEnabled(false);
    auto *button = new TSpeedButton(&toolbar);
    button->setCursor(Qt::PointingHandCursor);
    EXPECT_EQ(button->cursor().shape(), Qt::ArrowCursor);
    toolbar.setEnabled(true);
    EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
}

TEST(SpeedButton, buttonDisabledItselfDrawsTheDisabledImage)
{
    Toolbar t;
    t.button->setEnabled(false);
    const QImage img = t.look();
    EXPECT_FALSE(contains(img, yellow)) << "the normal image's rays are gone";
    EXPECT_TRUE(contains(img, darkGrey));
    EXPECT_FALSE(contains(img, t.role(QPalette::WindowText))) << "the caption is greyed";
    EXPECT_EQ(t.button->cursor().shape(), Qt::ArrowCursor);
}

struct GlyphCase {
    const char *name;
    const char *resource;
    QColor transparent;
};

class SpeedButtonGlyphs : public ::testing::TestWithParam<GlyphCase> {};

TEST_P(SpeedButtonGlyphs, bottomLeftColourIsTransparentInBothImages)
{
    const GlyphCase &c = GetParam();
    const QImage file(QString::fromLatin1(c.resource));
    ASSERT_EQ(file.size(), QSize(32, 16));
    EXPECT_LE(file.colorCount(), 16);
    EXPECT_EQ(file.pixelColor(0, 15), c.transparent);
    EXPECT_EQ(file.pixelColor(16, 15), c.transparent);

    Toolbar t(QString::fromLatin1(c.resource));
    Toolbar bare(QString{});
    for (bool ownDisabled : {false, true}) {
        SCOPED_TRACE(ownDisabled ? "disabled image" : "normal image");
        t.button->setEnabled(!ownDisabled);
        bare.button->setEnabled(!ownDisabled);
        const QImage img = t.look();
        EXPECT_NE(img, bare.look()) << "the glyph is drawn";
        EXPECT_FALSE(contains(img, c.transparent));
    }
}

INSTANTIATE_TEST_SUITE_P(Glyphs, SpeedButtonGlyphs,
                         ::testing::Values(GlyphCase{"open", ":/glyphs/open.xpm", olive},
                                           GlyphCase{"save", ":/glyphs/save.xpm", olive},
                                           GlyphCase{"execute", ":/glyphs/execute.xpm", purple},
                                           GlyphCase{"clear", ":/glyphs/clear.xpm", purple}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SpeedButton, glyphAndCaptionAreCentredTogetherFourPixelsApart)
{
    // A solid red glyph whose extent can be read back from the pixels.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage solid(32, 16, QImage::Format_RGB32);
    solid.fill(Qt::red);
    solid.setPixelColor(0, 15, olive);
    solid.setPixelColor(16, 15, olive);
    const QString path = dir.filePath(QStringLiteral("solid.png"));
    ASSERT_TRUE(solid.save(path));

    Toolbar t(path);
    t.button->resize(241, 25);
    for (const QString &caption : {QStringLiteral("ОТКРЫТЬ"), QStringLiteral("ВЫПОЛНИТЬ"), QString()}) {
        SCOPED_TRACE(caption.toStdString());
        t.button->setText(caption);
        const QImage img = t.look();
        QRect red;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixelColor(x, y) == QColor(Qt::red))
                    red |= QRect(x, y, 1, 1);
        ASSERT_EQ(red.size(), QSize(16, 16));
        EXPECT_EQ(img.pixelColor(red.left(), red.bottom()), cream) << "the glyph's key pixel is transparent";

        const int textWidth = caption.isEmpty() ? 0 : t.button->fontMetrics().horizontalAdvance(caption) + 4;
        const int leftMargin = red.left();
        const int rightMargin = img.width() - (red.left() + 16 + textWidth);
        EXPECT_LE(std::abs(leftMargin - rightMargin), 1);
        const int topMargin = red.top();
        const int bottomMargin = img.height() - red.bottom() - 1;
        EXPECT_LE(std::abs(topMargin - bottomMargin), 1);
    }
}

TEST(SpeedButton, neverTakesFocusAndIsAPushButtonToAssistiveTools)
{
    Toolbar t;
    EXPECT_EQ(t.button->focusPolicy(), Qt::NoFocus);
    t.moveTo(t.onButton());
    t.press(t.onButton());
    t.release(t.onButton());
    EXPECT_FALSE(t.button->hasFocus());

    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(t.button);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Button);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("ОТКРЫТЬ"));
}

TEST(SpeedButton, unreadableGlyphLeavesTheButtonWithoutOne)
{
    TSpeedButton button;
    button.setGlyph(QStringLiteral(":/glyphs/no-such.xpm"));
    EXPECT_EQ(button.glyph(), QStringLiteral(":/glyphs/no-such.xpm"));
    EXPECT_TRUE(button.normalImage().isNull());
    EXPECT_TRUE(button.disabledImage().isNull());
}

TEST(WindowIcon, redQOnARaisedSquareWithItsTransparentPixels)
{
    TSpeedButton makesResourcesAvailable;
    const QImage icon = QImage(QStringLiteral(":/glyphs/icon.xpm")).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(icon.size(), QSize(32, 32));
    EXPECT_LE(QImage(QStringLiteral(":/glyphs/icon.xpm")).colorCount(), 16);
    const auto transparent = [&](int x, int y) { return qAlpha(icon.pixel(x, y)) == 0; };
    EXPECT_TRUE(transparent(31, 0));
    EXPECT_TRUE(transparent(0, 30));
    for (int x = 0; x < 32; ++x)
        EXPECT_TRUE(transparent(x, 31)) << "bottom row at " << x;
    EXPECT_EQ(icon.pixelColor(0, 0), QColor(Qt::black)) << "black outer line";
    EXPECT_EQ(icon.pixelColor(1, 5), QColor(Qt::white)) << "raised edge, light on the left";
    EXPECT_EQ(icon.pixelColor(30, 5), darkGrey) << "raised edge, dark on the right";
    EXPECT_EQ(icon.pixelColor(4, 4), QColor(192, 192, 192));
    EXPECT_TRUE(contains(icon, QColor(Qt::red)));
}

} // namespace
