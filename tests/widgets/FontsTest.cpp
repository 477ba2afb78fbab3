#include "Fonts.h"
#include "TSpeedButton.h"

#include <QFontInfo>
#include <gtest/gtest.h>

namespace {

TEST(Fonts, formFontFallsToItsMetricTwinAndToolbarCaptionsFit)
{
    toolkit::registerFontSubstitutes();
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSize(8);
    EXPECT_EQ(QFontInfo(font).family().toStdString(), "Liberation Sans");

    // The toolbar's captions with their 16-pixel glyph keep inside their
    // stored widths, frame included.
    const struct {
        const char *caption;
        int width;
    } buttons[] = {{"ОТКРЫТЬ", 97}, {"СОХРАНИТЬ", 97}, {"ВЫПОЛНИТЬ", 241}, {"ОЧИСТИТЬ", 89}};
    TSpeedButton button;
    button.setFont(font);
    button.setGlyph(QStringLiteral(":/glyphs/open.xpm"));
    for (const auto &b : buttons) {
        SCOPED_TRACE(b.caption);
        button.setText(QString::fromUtf8(b.caption));
        EXPECT_LE(button.sizeHint().width(), b.width);
    }
}

} // namespace
