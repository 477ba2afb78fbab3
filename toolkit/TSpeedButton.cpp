#include "TSpeedButton.h"

#include "Glyphs.h"
#include "ThinFrame.h"

#include <QMouseEvent>
#include <QPainter>
#include <qdrawutil.h>

namespace {

// Pixels of the bottom-left pixel's colour become transparent.
QImage withTransparentKey(const QImage &source)
{
    QImage image = source.convertToFormat(QImage::Format_ARGB32);
    if (image.isNull())
        return image;
    const QRgb key = image.pixel(0, image.height() - 1);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (line[x] == key)
                line[x] = qRgba(0, 0, 0, 0);
        }
    }
    return image;
}

} // namespace

TSpeedButton::TSpeedButton(QWidget *parent) : QAbstractButton(parent)
{
    toolkit::initGlyphResources();
    setFocusPolicy(Qt::NoFocus);
    updateCursor();
}

void TSpeedButton::setGlyph(const QString &name)
{
    m_glyphName = name;
    m_normal = m_disabled = QImage();
    const QImage image = name.isEmpty() ? QImage() : QImage(name);
    if (!image.isNull()) {
        const int side = image.height();
        if (image.width() >= 2 * side) {
            m_normal = withTransparentKey(image.copy(0, 0, side, side));
            m_disabled = withTransparentKey(image.copy(side, 0, side, side));
        } else {
            m_normal = m_disabled = withTransparentKey(image);
        }
    }
    updateGeometry();
    update();
}

void TSpeedButton::setFlat(bool flat)
{
    if (m_flat == flat)
        return;
    m_flat = flat;
    update();
}

QSize TSpeedButton::sizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    const int textWidth = text().isEmpty() ? 0 : fm.horizontalAdvance(text());
    const int gap = (!m_normal.isNull() && textWidth > 0) ? spacing : 0;
    return QSize(m_normal.width() + gap + textWidth + 8, qMax(m_normal.height(), fm.height()) + 8);
}

bool TSpeedButton::event(QEvent *e)
{
    // No accelerator key: a mnemonic in the caption does not press the button.
    if (e->type() == QEvent::Shortcut)
        return true;
    // A cursor given while the toolbar is disabled (as a stored form may do)
    // waits until the button answers the mouse again.
    if (e->type() == QEvent::CursorChange && !isEnabled() && testAttribute(Qt::WA_SetCursor))
        unsetCursor();
    return QAbstractButton::event(e);
}

void TSpeedButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QPalette pal = palette();
    // Only a button disabled itself looks disabled; one inside a disabled
    // toolbar keeps its enabled look, so every colour comes from the Active group.
    const bool ownDisabled = testAttribute(Qt::WA_ForceDisabled);
    const bool live = isEnabled();
    const bool sunken = live && (isDown() || isChecked());

    if (!m_flat)
        qDrawWinButton(&p, rect(), pal, sunken, &pal.brush(QPalette::Active, QPalette::Button));
    else if (sunken)
        toolkit::drawThinFrame(p, rect(), pal, true);
    else if (live && (underMouse() || m_held))
        toolkit::drawThinFrame(p, rect(), pal, false);

    const QImage &glyph = ownDisabled ? m_disabled : m_normal;
    const QFontMetrics fm = fontMetrics();
    const QString caption = text();
    const int textWidth = caption.isEmpty() ? 0 : fm.horizontalAdvance(caption);
    const int textHeight = fm.height();
    const int gap = (!glyph.isNull() && textWidth > 0) ? spacing : 0;
    const int total = glyph.width() + gap + textWidth;
    const int shift = sunken ? 1 : 0;
    const int left = (width() - total + 1) / 2 + shift;

    if (!glyph.isNull())
        p.drawImage(left, (height() - glyph.height() + 1) / 2 + shift, glyph);
    if (textWidth > 0) {
        const QRect textRect(left + glyph.width() + gap, (height() - textHeight + 1) / 2 + shift, textWidth, textHeight);
        const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
        if (ownDisabled) {
            p.setPen(pal.color(QPalette::Active, QPalette::Light));
            p.drawText(textRect.translated(1, 1), flags, caption);
            p.setPen(pal.color(QPalette::Active, QPalette::Dark));
        } else {
            p.setPen(pal.color(QPalette::Active, QPalette::WindowText));
        }
        p.drawText(textRect, flags, caption);
    }
}

void TSpeedButton::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::EnabledChange) {
        m_held = false;
        updateCursor();
        update();
    }
    QAbstractButton::changeEvent(e);
}

void TSpeedButton::enterEvent(QEnterEvent *e)
{
    update();
    QAbstractButton::enterEvent(e);
}

void TSpeedButton::leaveEvent(QEvent *e)
{
    update();
    QAbstractButton::leaveEvent(e);
}

void TSpeedButton::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton) {
        m_held = true;
        update();
    }
    QAbstractButton::mousePressEvent(e);
}

void TSpeedButton::mouseReleaseEvent(QMouseEvent *e)
{
    // Cleared before the base class fires clicked(): the handler may run a
    // modal loop, and the button should not look held meanwhile.
    if (e->button() == Qt::LeftButton) {
        m_held = false;
        update();
    }
    QAbstractButton::mouseReleaseEvent(e);
}

void TSpeedButton::updateCursor()
{
    // Qt may keep showing a disabled widget's own cursor, so the hand is set
    // only while the button answers the mouse; otherwise the parent's shows.
    if (isEnabled())
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}
