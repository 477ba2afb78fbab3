// The toolbar's flat speed button: a glyph of two images (normal, disabled)
// beside its caption, a frame only under the pointer, never the focus.
#pragma once

#include <QAbstractButton>
#include <QImage>

class TSpeedButton : public QAbstractButton {
    Q_OBJECT
    // A resource or file holding the glyph, e.g. ":/glyphs/open.xpm". An image
    // at least twice as wide as high holds two square images side by side, the
    // normal one on the left and the disabled one on the right; a narrower one
    // serves both. In each image the colour of its bottom-left pixel is
    // transparent. A name that cannot be read leaves the button without glyph.
    Q_PROPERTY(QString glyph READ glyph WRITE setGlyph)
    Q_PROPERTY(bool flat READ isFlat WRITE setFlat)

public:
    explicit TSpeedButton(QWidget *parent = nullptr);

    QString glyph() const { return m_glyphName; }
    void setGlyph(const QString &name);

    bool isFlat() const { return m_flat; }
    void setFlat(bool flat);

    // The two images as drawn, transparency applied; null without glyph.
    QImage normalImage() const { return m_normal; }
    QImage disabledImage() const { return m_disabled; }

    // Glyph and caption are placed 4 pixels apart, centred together.
    static constexpr int spacing = 4;

    QSize sizeHint() const override;

protected:
    bool event(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void changeEvent(QEvent *e) override;
    void enterEvent(QEnterEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    void updateCursor();

    QString m_glyphName;
    QImage m_normal;
    QImage m_disabled;
    bool m_flat = true;
    bool m_held = false; // left button pressed on us and not yet released
};
