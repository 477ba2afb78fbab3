#include "TPanel.h"

#include "NamedAccessible.h"
#include "ThinFrame.h"

#include <QPainter>
#include <qdrawutil.h>

TPanel::TPanel(QWidget *parent) : QWidget(parent)
{
    static const bool accessible = (toolkit::useNamedAccessible(QStringLiteral("TPanel"), QAccessible::Grouping), true);
    Q_UNUSED(accessible);
    setContentsMargins(bevelWidth, bevelWidth, bevelWidth, bevelWidth);
}

QColor TPanel::color() const
{
    return m_color.isValid() ? m_color : palette().color(QPalette::Active, QPalette::Button);
}

void TPanel::setColor(const QColor &color)
{
    m_color = color;
    // A fixed fill fixes the text on it and on the children that show it
    // through (the flat buttons, the scroll box), whatever the theme's text colour.
    QPalette pal;
    if (color.isValid()) {
        const QColor text = color.lightness() >= 128 ? Qt::black : Qt::white;
        for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
            pal.setColor(role, text);
    }
    setPalette(pal);
    update();
}

void TPanel::resetColor()
{
    setColor(QColor());
}

void TPanel::setCaption(const QString &caption)
{
    m_caption = caption;
    update();
}

void TPanel::setSingleBorder(bool on)
{
    m_singleBorder = on;
    const int m = bevelWidth + (on ? borderWidth : 0);
    setContentsMargins(m, m, m, m);
    update();
}

void TPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // A disabled panel keeps its enabled look.
    QPalette pal = palette();
    pal.setCurrentColorGroup(QPalette::Active);

    QRect r = rect();
    if (m_singleBorder) {
        qDrawWinPanel(&p, r, pal, true);
        r.adjust(borderWidth, borderWidth, -borderWidth, -borderWidth);
    }
    if (r.isEmpty())
        return;
    p.fillRect(r, color());
    toolkit::drawThinFrame(p, r, pal, false);

    if (!m_caption.isEmpty()) {
        p.setPen(pal.color(QPalette::WindowText));
        p.drawText(r.adjusted(bevelWidth, bevelWidth, -bevelWidth, -bevelWidth),
                   Qt::AlignCenter | Qt::TextSingleLine, m_caption);
    }
}
