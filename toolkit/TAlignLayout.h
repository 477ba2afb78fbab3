// Edge alignment: each child widget names its alignment in the dynamic
// property "align": "alTop", "alBottom", "alClient" or "alNone" (missing or
// unknown: alNone). Top-aligned children keep their own height across the
// full width, stacked from the top in the order they were added; then the
// bottom-aligned ones from the bottom; a client-aligned child takes what is
// left; alNone children keep whatever geometry they have. Nothing is clamped:
// when the space runs out a bottom-aligned child keeps its height and reaches
// up under the top-aligned ones. The layout never changes the stacking order.
#pragma once

#include <QLayout>
#include <QList>

class TAlignLayout : public QLayout {
    Q_OBJECT

public:
    enum Align { alNone, alTop, alBottom, alClient };
    Q_ENUM(Align)

    // Installs the layout on container (which must have no layout yet) and
    // adds its present child widgets in sibling order. Returns the layout,
    // or the one already there if it is a TAlignLayout.
    static TAlignLayout *install(QWidget *container);

    explicit TAlignLayout(QWidget *parent = nullptr);
    ~TAlignLayout() override;

    // The alignment a widget asks for through its "align" property.
    static Align alignOf(const QWidget *w);

    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override;

    void setGeometry(const QRect &rect) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override;

private:
    QList<QLayoutItem *> m_items;
};
