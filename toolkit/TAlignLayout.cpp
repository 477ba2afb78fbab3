#include "TAlignLayout.h"

#include <QVariant>
#include <QWidget>

TAlignLayout *TAlignLayout::install(QWidget *container)
{
    if (auto *existing = qobject_cast<TAlignLayout *>(container->layout()))
        return existing;
    auto *layout = new TAlignLayout(container);
    for (QObject *child : container->children()) {
        auto *w = qobject_cast<QWidget *>(child);
        if (w && !w->isWindow())
            layout->addWidget(w);
    }
    return layout;
}

TAlignLayout::TAlignLayout(QWidget *parent) : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
    // The window has no size limits of its own: the layout imposes none.
    setSizeConstraint(QLayout::SetNoConstraint);
}

TAlignLayout::~TAlignLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

TAlignLayout::Align TAlignLayout::alignOf(const QWidget *w)
{
    const QString value = w->property("align").toString();
    if (value == QLatin1String("alTop"))
        return alTop;
    if (value == QLatin1String("alBottom"))
        return alBottom;
    if (value == QLatin1String("alClient"))
        return alClient;
    return alNone;
}

void TAlignLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
    invalidate();
}

QLayoutItem *TAlignLayout::itemAt(int index) const
{
    return m_items.value(index);
}

QLayoutItem *TAlignLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem *item = m_items.takeAt(index);
    invalidate();
    return item;
}

int TAlignLayout::count() const
{
    return int(m_items.size());
}

void TAlignLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const QRect area = rect.marginsRemoved(contentsMargins());
    // Widgets are placed directly, not through QWidgetItem, which would bound
    // them by their size hints and policies.
    const auto aligned = [this](Align a) {
        QList<QWidget *> ws;
        for (QLayoutItem *item : m_items) {
            QWidget *w = item->widget();
            if (w && !w->isHidden() && alignOf(w) == a)
                ws.append(w);
        }
        return ws;
    };

    int top = area.top();
    int bottom = area.top() + area.height(); // one past the last row
    const int left = area.left();
    const int width = qMax(0, area.width());
    for (QWidget *w : aligned(alTop)) {
        const int h = w->height();
        w->setGeometry(left, top, width, h);
        top += h;
    }
    for (QWidget *w : aligned(alBottom)) {
        const int h = w->height();
        bottom -= h;
        w->setGeometry(left, bottom, width, h);
    }
    for (QWidget *w : aligned(alClient))
        w->setGeometry(left, top, width, qMax(0, bottom - top));
}

QSize TAlignLayout::sizeHint() const
{
    // What the children occupy now: there are no size hints to build on.
    QRect bounds;
    for (QLayoutItem *item : m_items) {
        if (QWidget *w = item->widget(); w && !w->isHidden())
            bounds |= QRect(QPoint(0, 0), w->geometry().bottomRight());
    }
    const QMargins m = contentsMargins();
    return bounds.size().grownBy(m);
}

QSize TAlignLayout::minimumSize() const
{
    return QSize(0, 0);
}

Qt::Orientations TAlignLayout::expandingDirections() const
{
    return Qt::Horizontal | Qt::Vertical;
}
