#include "TAlignLayout.h"
#include "TPanel.h"
#include "TSpeedButton.h"

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QColor cream(254, 242, 218);

QColor colorRole(const QWidget &w, QPalette::ColorRole role)
{
    return w.palette().color(QPalette::Active, role);
}

struct BorderCase {
    const char *name;
    bool singleBorder;
    int inset;            // where children start
    QPalette::ColorRole outerTopLeft;
    QPalette::ColorRole outerBottomRight;
};

class PanelBorders : public ::testing::TestWithParam<BorderCase> {};

TEST_P(PanelBorders, childrenLieInsideTheBevel)
{
    const BorderCase &c = GetParam();
    TPanel panel;
    panel.setColor(cream);
    panel.setSingleBorder(c.singleBorder);
    auto *client = new QWidget(&panel);
    client->setProperty("align", QStringLiteral("alClient"));
    auto *top = new QWidget(&panel);
    top->setProperty("align", QStringLiteral("alTop"));
    top->resize(10, 30);
    TAlignLayout::install(&panel);
    panel.resize(821, 241);
    panel.show();
    panel.layout()->activate();

    const int i = c.inset;
    EXPECT_EQ(top->geometry(), QRect(i, i, 821 - 2 * i, 30));
    EXPECT_EQ(client->geometry(), QRect(i, i + 30, 821 - 2 * i, 241 - 2 * i - 30));

    // Paint the panel alone to read its edges.
    delete client;
    delete top;
    const QImage img = panel.grab().toImage();
    EXPECT_EQ(img.pixel(0, 0), QColor(colorRole(panel, c.outerTopLeft)).rgb());
    EXPECT_EQ(img.pixel(820, 240), QColor(colorRole(panel, c.outerBottomRight)).rgb());
    // The raised bevel lies just outside the children's area.
    EXPECT_EQ(img.pixel(i - 1, 100), QColor(colorRole(panel, QPalette::Light)).rgb());
    EXPECT_EQ(img.pixel(100, i - 1), QColor(colorRole(panel, QPalette::Light)).rgb());
    EXPECT_EQ(img.pixel(821 - i, 100), QColor(colorRole(panel, QPalette::Dark)).rgb());
    EXPECT_EQ(img.pixel(100, 241 - i), QColor(colorRole(panel, QPalette::Dark)).rgb());
    EXPECT_EQ(img.pixel(i, i), QColor(cream).rgb());
    EXPECT_EQ(img.pixel(820 - i, 240 - i), QColor(cream).rgb());
}

INSTANTIATE_TEST_SUITE_P(
    Borders, PanelBorders,
    ::testing::Values(BorderCase{"bevel_only", false, 1, QPalette::Light, QPalette::Dark},
                      BorderCase{"single_border_sunken_outside", true, 3, QPalette::Dark, QPalette::Light}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Panel, disabledPanelLooksEnabled)
{
    QWidget window;
    auto *panel = new TPanel(&window);
    panel->setColor(cream);
    panel->setCaption(QStringLiteral("Panel3"));
    panel->setGeometry(0, 0, 200, 60);
    window.resize(200, 60);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const QImage enabled = panel->grab().toImage();
    window.setEnabled(false);
    const QImage disabled = panel->grab().toImage();
    EXPECT_EQ(disabled, enabled);

    // Not vacuous: the caption is drawn in the window text colour.
    bool captionDrawn = false;
    const QColor text = panel->palette().color(QPalette::Active, QPalette::WindowText);
    for (int y = 0; y < enabled.height() && !captionDrawn; ++y)
        for (int x = 0; x < enabled.width() && !captionDrawn; ++x)
            captionDrawn = enabled.pixel(x, y) == text.rgb();
    EXPECT_TRUE(captionDrawn);
}

TEST(Panel, defaultColourFollowsThePalette)
{
    TPanel panel;
    EXPECT_EQ(panel.color(), panel.palette().color(QPalette::Active, QPalette::Button));
    panel.setColor(cream);
    EXPECT_EQ(panel.color(), cream);
    panel.resetColor();
    EXPECT_EQ(panel.color(), panel.palette().color(QPalette::Active, QPalette::Button));
}

TEST(Panel, accessibleAsANamedGrouping)
{
    TPanel panel;
    panel.setObjectName(QStringLiteral("Panel1"));
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&panel);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Grouping);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Panel1"));
    panel.setAccessibleName(QStringLiteral("Toolbar"));
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Toolbar"));
}

} // namespace

// The lightest and darkest pixel of an image, by lightness.
static std::pair<int, int> lightnessRange(const QImage &image)
{
    int lightest = 0, darkest = 255;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int l = QColor(image.pixel(x, y)).lightness();
            lightest = std::max(lightest, l);
            darkest = std::min(darkest, l);
        }
    return {lightest, darkest};
}

TEST(Panel, textOnAFixedColourStaysDarkUnderADarkTheme)
{
    const QPalette saved = QApplication::palette();
    QPalette dark(QColor(53, 53, 53));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::ButtonText, Qt::white);
    QApplication::setPalette(dark);

    QWidget window;
    auto *panel = new TPanel(&window);
    panel->setColor(cream);
    panel->setCaption(QStringLiteral("Panel3"));
    panel->setGeometry(0, 0, 200, 60);
    auto *button = new TSpeedButton(panel);
    button->setText(QStringLiteral("ОТКРЫТЬ"));
    button->setGeometry(16, 8, 97, 25);
    auto *themed = new TPanel(&window);
    themed->setCaption(QStringLiteral("Panel2"));
    themed->setGeometry(0, 60, 200, 60);
    window.resize(200, 120);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // Cream fill and dark text on it: nothing as light as white text would be.
    for (QWidget *onCream : {static_cast<QWidget *>(panel), static_cast<QWidget *>(button)}) {
        const auto [lightest, darkest] = lightnessRange(onCream->grab().toImage());
        EXPECT_LE(lightest, cream.lightness()) << onCream->metaObject()->className();
        EXPECT_LT(darkest, 60) << onCream->metaObject()->className();
    }
    // A panel without a colour of its own keeps the theme's light text.
    EXPECT_EQ(lightnessRange(themed->grab().toImage()).first, 255);
    QApplication::setPalette(saved);
}
