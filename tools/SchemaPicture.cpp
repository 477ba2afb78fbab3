#include "SchemaPicture.h"

#include "Drawing.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace datafolder {

namespace {

const QColor kBackground(250, 248, 242);
const QColor kBoxFill(255, 255, 255);
const QColor kHeaderFill(52, 84, 130);
const QColor kTypeColour(95, 95, 110);

constexpr qreal kMargin = 10;       // page units, as on the 821 × 509 page
constexpr qreal kGapX = 46;         // the channel right of every column of boxes, for key lines
constexpr qreal kGapY = 30;
constexpr qreal kCorridor = 26;     // above all boxes, for lines that cross columns
constexpr qreal kSegmentGap = 14;   // between the column lists of a wrapped box
constexpr qreal kPadding = 6;
constexpr qreal kMaxScale = 1.4;    // of the page; larger text looks coarse
constexpr qreal kLegibleText = 11;  // pixels on the page
constexpr qreal kPageWidth = 821;

struct Fonts {
    QFont title = pictureFont(13, true);
    QFont row = pictureFont(12);
    QFont marker = pictureFont(11, true);
    QFont legend = pictureFont(11);
};
constexpr qreal kSmallestText = 11; // the marker font: the smallest text in a box

// Geometry of one table's box, in unscaled layout units. A table with more
// columns than fit one list wraps them into several lists side by side.
struct Box {
    const Table *table = nullptr;
    qreal headerHeight = 0;
    qreal rowHeight = 0;
    qreal markerWidth = 0;
    qreal nameWidth = 0;
    qreal listWidth = 0;
    int rowsPerList = 1;
    int column = 0; // of the arrangement
    QRectF rect;

    qreal rowCentre(int index) const
    {
        if (index < 0)
            return rect.top() + headerHeight / 2;
        return rect.top() + headerHeight + rowHeight * (index % rowsPerList + 0.5);
    }
    QRectF rowRect(int index) const
    {
        const qreal left = rect.left() + kPadding + (index / rowsPerList) * (listWidth + kSegmentGap);
        return QRectF(left, rect.top() + headerHeight + rowHeight * (index % rowsPerList) + 1, listWidth, rowHeight);
    }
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

Box measure(const Table &table, const Fonts &fonts, int maxRows)
{
    const QFontMetricsF title(fonts.title), row(fonts.row), marker(fonts.marker);
    QFont bold = fonts.row;
    bold.setBold(true);
    const QFontMetricsF boldRow(bold);
    Box box;
    box.table = &table;
    box.headerHeight = title.height() + 2 * kPadding * 0.7;
    box.rowHeight = row.height() + 3;
    qreal typeWidth = 0;
    for (const Column &column : table.columns) {
        box.markerWidth = std::max(box.markerWidth, marker.horizontalAdvance(markerText(table, column)));
        box.nameWidth = std::max(box.nameWidth, (column.primaryKeyPosition > 0 ? boldRow : row).horizontalAdvance(column.name));
        typeWidth = std::max(typeWidth, row.horizontalAdvance(column.declaredType));
    }
    if (box.markerWidth > 0)
        box.markerWidth += kPadding;
    const int rows = std::max(1, int(table.columns.size()));
    const int lists = (rows + maxRows - 1) / maxRows;
    box.rowsPerList = (rows + lists - 1) / lists;
    box.listWidth = box.markerWidth + box.nameWidth + 2 * kPadding + typeWidth;
    const qreal lockWidth = table.locked ? title.height() + kPadding : 0;
    const qreal width = std::max(title.horizontalAdvance(table.name) + lockWidth,
                                 lists * box.listWidth + (lists - 1) * kSegmentGap)
        + 2 * kPadding;
    const qreal height = box.headerHeight + box.rowHeight * box.rowsPerList + 4;
    box.rect = QRectF(0, 0, std::ceil(width), std::ceil(height));
    return box;
}

// Columns of boxes, each box going under the shortest column so far, in the
// tables' order; a channel for key lines right of every column and a
// corridor above them all. Returns the arrangement's size and the x of
// every channel's middle.
struct Arrangement {
    QSizeF size;
    std::vector<qreal> channels;
};

Arrangement arrange(std::vector<Box> &boxes, int columns)
{
    std::vector<qreal> heights(size_t(columns), 0), widths(size_t(columns), 0);
    for (Box &box : boxes) {
        const auto shortest = size_t(std::min_element(heights.begin(), heights.end()) - heights.begin());
        box.column = int(shortest);
        box.rect.moveTop(kCorridor + heights[shortest]);
        heights[shortest] += box.rect.height() + kGapY;
        widths[shortest] = std::max(widths[shortest], box.rect.width());
    }
    Arrangement result;
    qreal x = 0;
    std::vector<qreal> lefts;
    for (size_t c = 0; c < size_t(columns); ++c) {
        lefts.push_back(x);
        x += widths[c];
        result.channels.push_back(x + kGapX / 2);
        x += kGapX;
    }
    for (Box &box : boxes)
        box.rect.moveLeft(lefts[size_t(box.column)] + (widths[size_t(box.column)] - box.rect.width()) / 2);
    result.size = QSizeF(x, kCorridor + *std::max_element(heights.begin(), heights.end()) - kGapY);
    return result;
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

struct Link {
    const Box *from;
    int fromRow;
    const Box *to;
    int toRow;
};

// Lines keep to the channels beside the columns and to the corridor above
// them, where no box stands, each line in a lane of its own.
class Router {
public:
    explicit Router(const Arrangement &arrangement) : m_arrangement(arrangement),
        m_channelLanes(arrangement.channels.size(), 0) {}

    // The corner points of a link's line, from the referencing row to the referenced one.
    QPolygonF route(const Link &link, bool count)
    {
        const Box &a = *link.from, &b = *link.to;
        const qreal y1 = a.rowCentre(link.fromRow), y2 = b.rowCentre(link.toRow);
        QPolygonF line;
        if (a.column == b.column) {
            const qreal x = lane(size_t(a.column), count);
            line << QPointF(a.rect.right(), y1) << QPointF(x, y1) << QPointF(x, y2) << QPointF(b.rect.right(), y2);
            return line;
        }
        const bool rightwards = a.column < b.column;
        const size_t first = size_t(rightwards ? a.column : a.column - 1);
        const size_t last = size_t(rightwards ? b.column - 1 : b.column);
        const qreal x1 = lane(first, count);
        const qreal startX = rightwards ? a.rect.right() : a.rect.left();
        const qreal endX = rightwards ? b.rect.left() : b.rect.right();
        line << QPointF(startX, y1) << QPointF(x1, y1);
        if (first != last) {
            const qreal x2 = lane(last, count);
            const qreal top = corridorLane(count);
            line << QPointF(x1, top) << QPointF(x2, top) << QPointF(x2, y2);
        } else {
            line << QPointF(x1, y2);
        }
        line << QPointF(endX, y2);
        return line;
    }

    void startDrawing()
    {
        m_channelTotals = m_channelLanes;
        m_corridorTotal = m_corridorLanes;
        std::fill(m_channelLanes.begin(), m_channelLanes.end(), 0);
        m_corridorLanes = 0;
    }

private:
    static qreal offset(int index, int total, qreal room)
    {
        const qreal step = std::min<qreal>(6, room / std::max(1, total));
        return (index - (total - 1) / 2.0) * step;
    }
    qreal lane(size_t channel, bool count)
    {
        const int index = m_channelLanes[channel]++;
        return count ? 0 : m_arrangement.channels[channel] + offset(index, m_channelTotals[channel], kGapX - 16);
    }
    qreal corridorLane(bool count)
    {
        const int index = m_corridorLanes++;
        return count ? 0 : kCorridor / 2 + offset(index, m_corridorTotal, kCorridor - 8);
    }

    const Arrangement &m_arrangement;
    std::vector<int> m_channelLanes, m_channelTotals;
    int m_corridorLanes = 0, m_corridorTotal = 0;
};

void drawLine(QPainter &painter, const QPolygonF &line)
{
    painter.setPen(QPen(kLinkColour, 1.4, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(line);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kLinkColour);
    painter.drawEllipse(line.first(), 2.8, 2.8);
    const QPointF end = line.last(), before = line[line.size() - 2];
    drawArrowHead(painter, end, end.x() >= before.x() ? 1 : -1);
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
        const QRectF line = box.rowRect(int(i));
        if (i > 0 && i % size_t(box.rowsPerList) == 0) { // a rule between two lists of a wrapped box
            painter.setPen(QPen(kRule, 0.6));
            const qreal x = line.left() - kSegmentGap / 2;
            painter.drawLine(QPointF(x, line.top() + 2), QPointF(x, box.rect.bottom() - 4));
        }
        painter.setFont(fonts.marker);
        painter.setPen(kKeyColour);
        painter.drawText(QRectF(line.left(), line.top(), box.markerWidth, box.rowHeight), Qt::AlignLeft | Qt::AlignVCenter,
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

// Where everything goes: boxes and lines in layout units, drawn `scale`
// times larger from `origin`, all of it in page units (`page` times
// smaller than the picture's pixels).
struct Plan {
    Fonts fonts;
    qreal page = 1;
    QSizeF pageSize;
    QString legend;
    qreal legendHeight = 0;
    std::vector<Box> boxes;
    std::vector<QPolygonF> lines;
    qreal scale = 0;
    QPointF origin;

    QTransform toPicture() const
    {
        return QTransform::fromTranslate(origin.x(), origin.y()).scale(scale, scale) * QTransform::fromScale(page, page);
    }
};

Plan plan(const Schema &schema, QSize size)
{
    Plan plan;
    plan.page = size.width() / kPageWidth;
    plan.pageSize = QSizeF(size) / plan.page;
    plan.legend = legendText(schema);
    plan.legendHeight = QFontMetricsF(plan.fonts.legend)
                            .boundingRect(QRectF(0, 0, plan.pageSize.width() - 2 * kMargin, plan.pageSize.height()),
                                          Qt::TextWordWrap, plan.legend)
                            .height()
        + 8;
    if (schema.tables.empty())
        return plan;

    // Tried: every number of columns of boxes, with the longest tables
    // whole or wrapped into 2 to 4 lists. The largest text wins; at nearly
    // equal text, wrapping less and then the page's proportions.
    const QSizeF available(plan.pageSize.width() - 2 * kMargin, plan.pageSize.height() - 2 * kMargin - plan.legendHeight);
    const auto mismatch = [&](const QSizeF &area) {
        return std::abs(std::log((area.width() / area.height()) / (available.width() / available.height())));
    };
    int longest = 1;
    for (const Table &table : schema.tables)
        longest = std::max(longest, int(table.columns.size()));
    std::vector<int> wraps = {longest};
    for (int lists = 2; lists <= 4; ++lists)
        if ((longest + lists - 1) / lists >= 6)
            wraps.push_back((longest + lists - 1) / lists);
    const auto measureAll = [&](int wrap) {
        std::vector<Box> boxes;
        for (const Table &table : schema.tables)
            boxes.push_back(measure(table, plan.fonts, wrap));
        return boxes;
    };
    struct Choice {
        size_t wrap = 0;
        int columns = 1;
        qreal scale = 0;
        QSizeF size;
    } best;
    for (size_t w = 0; w < wraps.size(); ++w) {
        std::vector<Box> boxes = measureAll(wraps[w]);
        for (int columns = 1; columns <= int(boxes.size()); ++columns) {
            const QSizeF area = arrange(boxes, columns).size;
            const qreal scale = std::min({available.width() / area.width(), available.height() / area.height(), kMaxScale});
            if (scale > best.scale * 1.02
                || (scale > best.scale - 1e-9 && w == best.wrap && mismatch(area) < mismatch(best.size)))
                best = {w, columns, scale, area};
        }
    }
    plan.boxes = measureAll(wraps[best.wrap]);
    const Arrangement arrangement = arrange(plan.boxes, best.columns);
    plan.scale = best.scale;
    plan.origin = QPointF(kMargin + (available.width() - arrangement.size.width() * plan.scale) / 2,
                          kMargin + (available.height() - arrangement.size.height() * plan.scale) / 2);

    std::vector<Link> links;
    for (const Box &box : plan.boxes) {
        for (const ForeignKey &key : box.table->foreignKeys) {
            const auto target = std::find_if(plan.boxes.begin(), plan.boxes.end(), [&key](const Box &b) {
                return b.table->name.compare(key.targetTable, Qt::CaseInsensitive) == 0;
            });
            if (target != plan.boxes.end())
                links.push_back({&box, rowOf(*box.table, key.columns.value(0)), &*target,
                                 rowOf(*target->table, key.targetColumns.value(0))});
        }
    }
    Router router(arrangement);
    for (const Link &link : links)
        router.route(link, true);
    router.startDrawing();
    for (const Link &link : links)
        plan.lines.push_back(router.route(link, false));
    return plan;
}

} // namespace

QImage renderStructure(const Schema &schema, QStringList *warnings, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(kBackground);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    const Plan plan = datafolder::plan(schema, size);
    painter.scale(plan.page, plan.page);
    painter.setFont(plan.fonts.legend);
    painter.setPen(kInk);
    painter.drawText(QRectF(kMargin, plan.pageSize.height() - plan.legendHeight, plan.pageSize.width() - 2 * kMargin,
                            plan.legendHeight),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, plan.legend);
    if (plan.boxes.empty())
        return image;

    painter.translate(plan.origin);
    painter.scale(plan.scale, plan.scale);
    for (const QPolygonF &line : plan.lines)
        drawLine(painter, line);
    for (const Box &box : plan.boxes)
        drawBox(painter, box, plan.fonts);

    if (warnings && plan.scale * kSmallestText < kLegibleText - 1e-9) {
        std::vector<const Box *> bySize;
        for (const Box &box : plan.boxes)
            bySize.push_back(&box);
        std::stable_sort(bySize.begin(), bySize.end(), [](const Box *a, const Box *b) {
            return a->rect.width() * a->rect.height() > b->rect.width() * b->rect.height();
        });
        QStringList names;
        for (const Box *box : bySize)
            names << QStringLiteral("%1 (%2 columns)").arg(box->table->name).arg(box->table->columns.size());
        *warnings << QStringLiteral("the schema picture's text is %1 px high on the page, less than %2 px; "
                                    "the tables, largest first: %3")
                         .arg(plan.scale * kSmallestText, 0, 'f', 1)
                         .arg(kLegibleText)
                         .arg(names.join(QStringLiteral(", ")));
    }
    return image;
}

StructureLayout layOutStructure(const Schema &schema, QSize size)
{
    const Plan plan = datafolder::plan(schema, size);
    const QTransform toPicture = plan.toPicture();
    StructureLayout layout;
    layout.smallestText = plan.scale * kSmallestText;
    for (const Box &box : plan.boxes)
        layout.boxes.push_back(toPicture.mapRect(box.rect));
    for (const QPolygonF &line : plan.lines)
        layout.lines.push_back(toPicture.map(line));
    return layout;
}

} // namespace datafolder
