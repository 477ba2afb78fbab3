// A bevelled panel: filled with its colour, a raised one-pixel bevel, an
// optional sunken border outside it, and a caption centred in the font.
// Children are aligned inside the bevel: contentsRect() is that area.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class TPanel : public QWidget {
    Q_OBJECT
    // The fill; unset, the palette's button colour. Set, the text on the
    // panel and its children is black or white, whichever reads on it.
    Q_PROPERTY(QColor color READ color WRITE setColor RESET resetColor)
    Q_PROPERTY(QString caption READ caption WRITE setCaption)
    // A sunken two-pixel border outside the bevel.
    Q_PROPERTY(bool singleBorder READ singleBorder WRITE setSingleBorder)

public:
    explicit TPanel(QWidget *parent = nullptr);

    QColor color() const;
    void setColor(const QColor &color);
    void resetColor();

    QString caption() const { return m_caption; }
    void setCaption(const QString &caption);

    bool singleBorder() const { return m_singleBorder; }
    void setSingleBorder(bool on);

    static constexpr int bevelWidth = 1;
    static constexpr int borderWidth = 2;

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    QColor m_color; // invalid: follow the palette
    QString m_caption;
    bool m_singleBorder = false;
};
