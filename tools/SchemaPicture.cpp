#include "SchemaPicture.h"

#include "Drawing.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace datafolder {

namespace {

const QColor kBackground(250, 248, 242);
const QColor kBoxFill(255, 255, 255);
const QColor kHeaderFill(52, 84, 130);
const QColor kTypeColour(95, 95, 110);

constexpr qreal kMargin = 14;
constexpr qreal kGapX = 56; // room for the key lines between boxes
constexpr qreal kGapY = 34;
constexpr qreal kPadding = 6;
constexpr qreal kMaxScale = 1.4;

struct Fonts {
    QFont title = pictureFont(13, true);
    QFont row = pictureFont(12);
    QFont marker = pictureFont(9, true);
    QFont legend = pictureFont(11);
};

// Geometry of one table's box, in unscaled layout units.
struct Box {
    const Table *table = nullptr;
    qreal headerHeight = 0;
    qreal rowHeight = 0;
    qreal markerWidth = 0;
    qreal nameWidth = 0;
    QRectF rect;

    qreal rowCentre(int index) const { return rect.top() + headerHeight + rowHeight * (index + 0.5); }
};

QString markerText(const Table &table, const Column &column)
{
    QStringList marks;
    if (column.primaryKeyPosition > 0)
        marks << QStringLiteral("PK");
    if (table.isForeignKeyColumn(column.name))
        marks << QStringLiteral("FK");
    return marks.join(QLatin1Char(' '));
}

Box measure(const Table &table, const Fonts &fonts)
{
    const QFontMetricsF title(fonts.title), row(fonts.row), marker(fonts.marker);
    Box box;
    box.table = &table;
    box.headerHeight = title.height() + 2 * kPadding * 0.7;
    box.rowHeight = row.height() + 3;
    qreal typeWidth = 0;
    for (const Column &column : table.columns) {
        box.markerWidth = std::max(box.markerWidth, marker.horizontalAdvance(markerText(table, column)));
        box.nameWidth = std::max(box.nameWidth, row.horizontalAdvance(column.name));
        typeWidth = std::max(typeWidth, row.horizontalAdvance(column.declaredType));
    }
    if (box.markerWidth > 0)
        box.markerWidth += kPadding;
    const qreal lockWidth = table.locked ? title.height() + kPadding : 0;
    const qreal width = std::max(title.horizontalAdvance(table.name) + lockWidth,
                                 box.markerWidth + box.nameWidth + 2 * kPadding + typeWidth)
        + 2 * kPadding;
    const qreal height = box.headerHeight + box.rowHeight * std::max<qreal>(1, qreal(table.columns.size())) + 4;
    box.rect = QRectF(0, 0, std::ceil(width), std::ceil(height));
    return box;
}

struct Arrangement {
    int columns = 1;
    qreal scale = 0;
    QSizeF size;
};

// Places the boxes row by row in a grid of `columns` columns, in the
// tables' order, and returns the grid's size.
QSizeF arrange(std::vector<Box> &boxes, int columns)
{
    const int rows = (int(boxes.size()) + columns - 1) / columns;
    std::vector<qreal> widths(size_t(columns), 0), heights(size_t(rows), 0);
    for (size_t i = 0; i < boxes.size(); ++i) {
        widths[i % size_t(columns)] = std::max(widths[i % size_t(columns)], boxes[i].rect.width());
        heights[i / size_t(columns)] = std::max(heights[i / size_t(columns)], boxes[i].rect.height());
    }
    qreal y = 0;
    for (int r = 0; r < rows; ++r) {
        qreal x = 0;
        for (int c = 0; c < columns; ++c) {
            const size_t i = size_t(r * columns + c);
            if (i < boxes.size())
                boxes[i].rect.moveTopLeft(QPointF(x + (widths[size_t(c)] - boxes[i].rect.width()) / 2, y));
            x += widths[size_t(c)] + kGapX;
        }
        y += heights[size_t(r)] + kGapY;
    }
    qreal width = -kGapX;
    for (qreal w : widths)
        width += w + kGapX;
    return QSizeF(std::max<qreal>(width, 0), std::max<qreal>(y - kGapY, 0));
}

int rowOf(const Table &table, const QString &column)
{
    for (size_t i = 0; i < table.columns.size(); ++i)
        if (table.columns[i].name.compare(column, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

void drawArrowHead(QPainter &painter, QPointF tip, qreal direction)
{
    const qreal length = 8, half = 4;
    QPolygonF head;
    head << tip << tip + QPointF(-direction * length, -half) << tip + QPointF(-direction * length, half);
    painter.drawPolygon(head);
}

// A key line runs from the referencing column's row to the referenced
// column's row: between facing sides when the boxes stand side by side,
// as a bow out of the right sides when one stands above the other.
void drawLink(QPainter &painter, const Box &from, int fromRow, const Box &to, int toRow)
{
    const qreal y1 = fromRow >= 0 ? from.rowCentre(fromRow) : from.rect.top() + from.headerHeight / 2;
    const qreal y2 = toRow >= 0 ? to.rowCentre(toRow) : to.rect.top() + to.headerHeight / 2;
    QPointF start, end, c1, c2;
    qreal arrowDirection = 1;
    if (&from != &to && to.rect.left() >= from.rect.right()) {
        start = QPointF(from.rect.right(), y1);
        end = QPointF(to.rect.left(), y2);
        const qreal bend = std::max<qreal>(20, (end.x() - start.x()) / 2);
        c1 = start + QPointF(bend, 0);
        c2 = end - QPointF(bend, 0);
    } else if (&from != &to && to.rect.right() <= from.rect.left()) {
        start = QPointF(from.rect.left(), y1);
        end = QPointF(to.rect.right(), y2);
        const qreal bend = std::max<qreal>(20, (start.x() - end.x()) / 2);
        c1 = start - QPointF(bend, 0);
        c2 = end + QPointF(bend, 0);
        arrowDirection = -1;
    } else {
        start = QPointF(from.rect.right(), y1);
        end = QPointF(to.rect.right(), y2);
        const qreal bow = std::max(from.rect.right(), to.rect.right()) + kGapX * 0.45;
        c1 = QPointF(bow, y1);
        c2 = QPointF(bow, y2);
        arrowDirection = -1;
    }
    QPainterPath path(start);
    path.cubicTo(c1, c2, end);
    painter.setPen(QPen(kLinkColour, 1.4));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kLinkColour);
    painter.drawEllipse(start, 2.8, 2.8);
    drawArrowHead(painter, end, arrowDirection);
}

void drawBox(QPainter &painter, const Box &box, const Fonts &fonts)
{
    const Table &table = *box.table;
    const QRectF header(box.rect.topLeft(), QSizeF(box.rect.width(), box.headerHeight));
    painter.setPen(QPen(kRule, 1));
    painter.setBrush(kBoxFill);
    painter.drawRect(box.rect);
    painter.fillRect(header, table.locked ? kLockedColour : kHeaderFill);

    painter.setFont(fonts.title);
    painter.setPen(Qt::white);
    QRectF titleArea = header.adjusted(kPadding, 0, -kPadding, 0);
    if (table.locked) {
        const qreal side = QFontMetricsF(fonts.title).height() * 0.8;
        drawPadlock(painter, QRectF(titleArea.right() - side * 0.8, header.center().y() - side / 2, side * 0.8, side),
                    Qt::white);
        titleArea.setRight(titleArea.right() - side - kPadding / 2);
    }
    painter.drawText(titleArea, Qt::AlignLeft | Qt::AlignVCenter, table.name);

    for (size_t i = 0; i < table.columns.size(); ++i) {
        const Column &column = table.columns[i];
        const qreal top = box.rect.top() + box.headerHeight + box.rowHeight * qreal(i) + 1;
        const QRectF line(box.rect.left() + kPadding, top, box.rect.width() - 2 * kPadding, box.rowHeight);
        painter.setFont(fonts.marker);
        painter.setPen(kKeyColour);
        painter.drawText(QRectF(line.left(), top, box.markerWidth, box.rowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         markerText(table, column));
        QFont nameFont = fonts.row;
        nameFont.setBold(column.primaryKeyPosition > 0);
        painter.setFont(nameFont);
        painter.setPen(kInk);
        painter.drawText(line.adjusted(box.markerWidth, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, column.name);
        painter.setFont(fonts.row);
        painter.setPen(kTypeColour);
        painter.drawText(line, Qt::AlignRight | Qt::AlignVCenter, column.declaredType);
    }
}

QString legendText(const Schema &schema)
{
    bool anyLocked = false;
    for (const Table &table : schema.tables)
        anyLocked = anyLocked || table.locked;
    QString text = QStringLiteral("PK — первичный ключ.   FK — внешний ключ, стрелка ведёт к столбцу, "
                                  "на который он ссылается.");
    if (anyLocked)
        text += QStringLiteral("   Замок — таблица под паролем.");
    return text;
}

} // namespace

QImage renderStructure(const Schema &schema, QStringList *, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(kBackground);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    const Fonts fonts;
    const QString legend = legendText(schema);
    const qreal legendWidth = size.width() - 2 * kMargin;
    const qreal legendHeight = QFontMetricsF(fonts.legend)
                                   .boundingRect(QRectF(0, 0, legendWidth, size.height()), Qt::TextWordWrap, legend)
                                   .height()
        + 8;
    painter.setFont(fonts.legend);
    painter.setPen(kInk);
    painter.drawText(QRectF(kMargin, size.height() - legendHeight, legendWidth, legendHeight),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, legend);
    if (schema.tables.empty())
        return image;

    std::vector<Box> boxes;
    for (const Table &table : schema.tables)
        boxes.push_back(measure(table, fonts));

    // The grid shape that lets the boxes be drawn largest wins; the bow
    // of a line between stacked boxes needs room right of the last column.
    const QSizeF available(size.width() - 2 * kMargin - kGapX / 2, size.height() - 2 * kMargin - legendHeight);
    // Among shapes drawn at the largest scale, the one closest to the
    // page's proportions fills it best.
    const auto mismatch = [&](const QSizeF &grid) {
        return std::abs(std::log((grid.width() / grid.height()) / (available.width() / available.height())));
    };
    Arrangement best;
    for (int columns = 1; columns <= int(boxes.size()); ++columns) {
        const QSizeF grid = arrange(boxes, columns);
        const qreal scale = std::min({available.width() / grid.width(), available.height() / grid.height(), kMaxScale});
        if (scale > best.scale + 1e-9 || (scale > best.scale - 1e-9 && mismatch(grid) < mismatch(best.size)))
            best = {columns, scale, grid};
    }
    arrange(boxes, best.columns);
    const qreal scale = best.scale;
    painter.translate(kMargin + (available.width() - best.size.width() * scale) / 2,
                      kMargin + (available.height() - best.size.height() * scale) / 2);
    painter.scale(scale, scale);

    // Lines first, so that a line that crosses a box goes under it.
    for (const Box &box : boxes) {
        for (const ForeignKey &key : box.table->foreignKeys) {
            const auto target = std::find_if(boxes.begin(), boxes.end(), [&key](const Box &b) {
                return b.table->name.compare(key.targetTable, Qt::CaseInsensitive) == 0;
            });
            if (target == boxes.end())
                continue;
            drawLink(painter, box, rowOf(*box.table, key.columns.value(0)), *target,
                     rowOf(*target->table, key.targetColumns.value(0)));
        }
    }
    for (const Box &box : boxes)
        drawBox(painter, box, fonts);
    return image;
}

} // namespace datafolder
