#include "TPanel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <qdrawutil.h>

namespace {

// A panel is a grouping to accessibility tools, named after its object
// unless it was given an accessible name.
class PanelAccessible : public QAccessibleWidget {
public:
    explicit PanelAccessible(QWidget *panel) : QAccessibleWidget(panel, QAccessible::Grouping) {}

    QString text(QAccessible::Text t) const override
    {
        QString s = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && s.isEmpty())
            s = widget()->objectName();
        return s;
    }
};

QAccessibleInterface *panelAccessibleFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("TPanel") && object && object->isWidgetType())
        return new PanelAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

TPanel::TPanel(QWidget *parent) : QWidget(parent)
{
    static const bool factoryInstalled = (QAccessible::installFactory(panelAccessibleFactory), true);
    Q_UNUSED(factoryInstalled);
    setContentsMargins(bevelWidth, bevelWidth, bevelWidth, bevelWidth);
}

QColor TPanel::color() const
{
    return m_color.isValid() ? m_color : palette().color(QPalette::Active, QPalette::Button);
}

void TPanel::setColor(const QColor &color)
{
    m_color = color;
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
    p.fillRect(QRect(r.left(), r.top(), r.width(), 1), pal.color(QPalette::Light));
    p.fillRect(QRect(r.left(), r.top(), 1, r.height()), pal.color(QPalette::Light));
    p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), pal.color(QPalette::Dark));
    p.fillRect(QRect(r.right(), r.top(), 1, r.height()), pal.color(QPalette::Dark));

    if (!m_caption.isEmpty()) {
        p.setPen(pal.color(QPalette::WindowText));
        p.drawText(r.adjusted(bevelWidth, bevelWidth, -bevelWidth, -bevelWidth),
                   Qt::AlignCenter | Qt::TextSingleLine, m_caption);
    }
}
