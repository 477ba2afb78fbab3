#include "SchemaPicture.h"

#include "Drawing.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <tuple>

namespace datafolder {

namespace {

const QColor kBackground(250, 248, 242);
const QColor kBoxFill(255, 255, 255);
const QColor kHeaderFill(52, 84, 130);
const QColor kTypeColour(95, 95, 110);

constexpr qreal kMargin = 10;       // page units, as on the 821 × 509 page
constexpr qreal kGapX = 46;         // the least channel right of every column of boxes, for key lines
constexpr qreal kGapY = 30;
constexpr qreal kCorridor = 26;     // the least corridor above all boxes, for lines that cross columns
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

// A key line, from the referencing row (-1: the header) of one box to the
// referenced row of another, by index in the tables' order.
struct Link {
    size_t from;
    int fromRow;
    size_t to;
    int toRow;
};

// Lines keep to the channels beside the columns of boxes and to the corridor
// above them, where no box stands, each in a lane of its own: a line between
// two columns runs in the channel next to each (one, for neighbours) and
// along the corridor between them; one within a column in the channel right
// of it.
struct Channels {
    size_t first = 0, last = 0;
    bool corridor = false;
};

Channels channelsOf(const Box &a, const Box &b)
{
    if (a.column == b.column)
        return {size_t(a.column), size_t(a.column), false};
    const bool rightwards = a.column < b.column;
    const size_t first = size_t(rightwards ? a.column : a.column - 1);
    const size_t last = size_t(rightwards ? b.column - 1 : b.column);
    return {first, last, first != last};
}

constexpr qreal kPitch = 6;       // between two parallel lines, and between two crossings on one
constexpr qreal kLaneMargin = 8;  // between a box and the nearest lane
constexpr qreal kHopRadius = 2.1; // of the arc where a line jumps over another: hops kPitch apart keep clear

// Columns of boxes, each box going under the shortest column so far, in the
// tables' order; a channel right of every column and a corridor above them
// all, each wide enough for its lanes. Gives the arrangement's size and where
// each channel's and the corridor's lanes go.
struct Arrangement {
    QSizeF size;
    std::vector<qreal> channels;    // x of each channel's middle
    std::vector<qreal> channelRoom; // the width its lanes spread over
    qreal corridor = 0;             // y of the corridor's middle
    qreal corridorRoom = 0;
};

Arrangement arrange(std::vector<Box> &boxes, int columns, const std::vector<Link> &links)
{
    std::vector<qreal> heights(size_t(columns), 0), widths(size_t(columns), 0);
    for (Box &box : boxes) {
        const auto shortest = size_t(std::min_element(heights.begin(), heights.end()) - heights.begin());
        box.column = int(shortest);
        box.rect.moveTop(heights[shortest]);
        heights[shortest] += box.rect.height() + kGapY;
        widths[shortest] = std::max(widths[shortest], box.rect.width());
    }
    std::vector<int> lanes(size_t(columns), 0);
    int corridorLanes = 0;
    for (const Link &link : links) {
        const Channels used = channelsOf(boxes[link.from], boxes[link.to]);
        ++lanes[used.first];
        if (used.last != used.first)
            ++lanes[used.last];
        corridorLanes += used.corridor ? 1 : 0;
    }
    const qreal corridor = std::max(kCorridor, kLaneMargin + kPitch * corridorLanes);

    Arrangement result;
    result.corridor = corridor / 2;
    result.corridorRoom = corridor - kLaneMargin;
    qreal x = 0;
    std::vector<qreal> lefts;
    for (size_t c = 0; c < size_t(columns); ++c) {
        lefts.push_back(x);
        x += widths[c];
        const qreal gap = std::max(kGapX, 2 * kLaneMargin + kPitch * lanes[c]);
        result.channels.push_back(x + gap / 2);
        result.channelRoom.push_back(gap - 2 * kLaneMargin);
        x += gap;
    }
    for (Box &box : boxes)
        box.rect.moveTopLeft(QPointF(lefts[size_t(box.column)] + (widths[size_t(box.column)] - box.rect.width()) / 2,
                                     corridor + box.rect.top()));
    result.size = QSizeF(x, corridor + *std::max_element(heights.begin(), heights.end()) - kGapY);
    return result;
}

int rowOf(const Table &table, const QString &column)
{
    for (size_t i = 0; i < table.columns.size(); ++i)
        if (table.columns[i].name.compare(column, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

// Where a line meets a box: the short horizontal piece between the box's
// edge and the line's lane in the channel beside it.
struct Stub {
    size_t line;
    bool start;
    const Box *box;
    bool right;      // the box's right edge, else its left one
    size_t channel;
    int row;
    qreal edge, lane; // x of the box's edge and of the lane
    qreal y = 0;

    qreal left() const { return std::min(edge, lane); }
    qreal rightEnd() const { return std::max(edge, lane); }
};

// Every line is routed through lanes of its own; where two lines would meet
// a box side at nearly one height and overlap there, one of them is moved
// up or down within its row. Corner points of each line, in link order.
class Router {
public:
    Router(const std::vector<Box> &boxes, const Arrangement &arrangement, const std::vector<Link> &links)
    {
        std::vector<int> channelTotals(arrangement.channels.size(), 0);
        int corridorTotal = 0;
        for (const Link &link : links) {
            const Channels used = channelsOf(boxes[link.from], boxes[link.to]);
            ++channelTotals[used.first];
            if (used.last != used.first)
                ++channelTotals[used.last];
            corridorTotal += used.corridor ? 1 : 0;
        }
        std::vector<int> channelNext(arrangement.channels.size(), 0);
        int corridorNext = 0;
        const auto lane = [&](size_t channel) {
            return arrangement.channels[channel]
                + offset(channelNext[channel]++, channelTotals[channel], arrangement.channelRoom[channel]);
        };
        for (size_t i = 0; i < links.size(); ++i) {
            const Box &a = boxes[links[i].from], &b = boxes[links[i].to];
            const Channels used = channelsOf(a, b);
            Lanes lanes;
            lanes.first = lane(used.first);
            lanes.last = used.last != used.first ? lane(used.last) : lanes.first;
            if (used.corridor)
                lanes.corridor = arrangement.corridor + offset(corridorNext++, corridorTotal, arrangement.corridorRoom);
            m_lanes.push_back(lanes);
            const bool startRight = a.column <= b.column;
            const bool endRight = a.column >= b.column;
            m_stubs.push_back(stub(i, true, a, startRight, links[i].fromRow, lanes.first));
            m_stubs.push_back(stub(i, false, b, endRight, links[i].toRow, lanes.last));
        }
        placeStubs();
    }

    QPolygonF line(size_t i) const
    {
        const Stub &start = m_stubs[2 * i], &end = m_stubs[2 * i + 1];
        const Lanes &lanes = m_lanes[i];
        QPolygonF points;
        points << QPointF(start.edge, start.y) << QPointF(lanes.first, start.y);
        if (lanes.corridor)
            points << QPointF(lanes.first, *lanes.corridor) << QPointF(lanes.last, *lanes.corridor);
        points << QPointF(lanes.last, end.y) << QPointF(end.edge, end.y);
        return simplified(points);
    }

    // Half the height of the arrowhead at line i's end: smaller where
    // another line meets the same side of the box close by.
    qreal headHalf(size_t i) const
    {
        const Stub &end = m_stubs[2 * i + 1];
        qreal nearest = 1e9;
        for (const Stub &other : m_stubs)
            if (&other != &end && other.box == end.box && other.right == end.right)
                nearest = std::min(nearest, std::abs(other.y - end.y));
        return std::clamp(nearest * 0.45, 2.5, 4.0);
    }

private:
    struct Lanes {
        qreal first = 0, last = 0;
        std::optional<qreal> corridor;
    };

    static qreal offset(int index, int total, qreal room)
    {
        const qreal step = std::min<qreal>(kPitch, room / std::max(1, total));
        return (index - (total - 1) / 2.0) * step;
    }

    Stub stub(size_t line, bool start, const Box &box, bool right, int row, qreal lane) const
    {
        const size_t channel = size_t(right ? box.column : box.column - 1);
        return {line, start, &box, right, channel, row, right ? box.rect.right() : box.rect.left(), lane};
    }

    // The lines meeting one side of one row spread evenly over the row,
    // kPitch apart where there is room; each takes the free place nearest
    // the row's middle that keeps that far from every stub it overlaps
    // (from the other side of the channel, too), else the place that keeps
    // farthest from them.
    void placeStubs()
    {
        using Side = std::tuple<const Box *, bool, int>; // a row's side
        std::map<Side, std::vector<qreal>> spots;
        for (const Stub &stub : m_stubs)
            spots[Side(stub.box, stub.right, stub.row)].push_back(0);
        std::map<Side, qreal> spacing;
        for (auto &[key, places] : spots) {
            const auto &[box, right, row] = key;
            const qreal band = (row < 0 ? box->headerHeight : box->rowHeight) / 2 - 1.5;
            const size_t n = places.size();
            spacing[key] = n > 1 ? std::min(kPitch, 2 * band / qreal(n - 1)) : kPitch;
            for (size_t i = 0; i < n; ++i)
                places[i] = box->rowCentre(row) + (qreal(i) - qreal(n - 1) / 2) * spacing[key];
            std::stable_sort(places.begin(), places.end(), [&](qreal a, qreal b) {
                return std::abs(a - box->rowCentre(row)) < std::abs(b - box->rowCentre(row));
            });
        }

        std::vector<const Stub *> placed;
        for (Stub &stub : m_stubs) {
            const Side key(stub.box, stub.right, stub.row);
            const qreal centre = stub.box->rowCentre(stub.row);
            const qreal band = (stub.row < 0 ? stub.box->headerHeight : stub.box->rowHeight) / 2 - 1.5;
            std::vector<qreal> candidates = spots[key];
            const qreal step = kPitch / 8;
            for (int k = 0; k <= 2 * int(band / step); ++k)
                candidates.push_back(centre + ((k + 1) / 2) * step * (k % 2 ? -1 : 1));
            qreal best = centre, bestClearance = -1;
            for (const qreal y : candidates) {
                qreal clearance = 1e9;
                for (const Stub *other : placed)
                    if (other->channel == stub.channel && other->left() <= stub.rightEnd() + kPitch / 2
                        && stub.left() <= other->rightEnd() + kPitch / 2)
                        clearance = std::min(clearance, std::abs(other->y - y));
                if (clearance >= spacing[key] - 1e-6) {
                    best = y;
                    break;
                }
                if (clearance > bestClearance + 1e-9) {
                    best = y;
                    bestClearance = clearance;
                }
            }
            stub.y = best;
            placed.push_back(&stub);
        }
    }

    // Without repeated points and without corners that turn nowhere.
    static QPolygonF simplified(const QPolygonF &points)
    {
        QPolygonF result;
        for (const QPointF &p : points) {
            if (!result.isEmpty() && result.last() == p)
                continue;
            if (result.size() >= 2) {
                const QPointF &a = result[result.size() - 2], &b = result.last();
                if ((a.x() == b.x() && b.x() == p.x()) || (a.y() == b.y() && b.y() == p.y())) {
                    result.last() = p;
                    continue;
                }
            }
            result << p;
        }
        return result;
    }

    std::vector<Lanes> m_lanes;
    std::vector<Stub> m_stubs; // the start and the end of each line, in turn
};

// Where a horizontal piece of one line passes over an upright piece of
// another: there it jumps the other line, so that no crossing reads as a
// junction. The points of each line, in its order.
std::vector<std::vector<QPointF>> crossings(const std::vector<QPolygonF> &lines)
{
    std::vector<std::vector<QPointF>> hops(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        for (int k = 0; k + 1 < lines[i].size(); ++k) {
            const QPointF p = lines[i][k], q = lines[i][k + 1];
            if (p.y() != q.y())
                continue;
            std::vector<qreal> xs;
            for (size_t j = 0; j < lines.size(); ++j) {
                if (j == i)
                    continue;
                for (int m = 0; m + 1 < lines[j].size(); ++m) {
                    const QPointF u = lines[j][m], v = lines[j][m + 1];
                    if (u.x() != v.x())
                        continue;
                    if (u.x() > std::min(p.x(), q.x()) && u.x() < std::max(p.x(), q.x())
                        && p.y() > std::min(u.y(), v.y()) && p.y() < std::max(u.y(), v.y()))
                        xs.push_back(u.x());
                }
            }
            std::sort(xs.begin(), xs.end());
            if (q.x() < p.x())
                std::reverse(xs.begin(), xs.end());
            for (qreal x : xs)
                hops[i].emplace_back(x, p.y());
        }
    }
    return hops;
}

void drawArrowHead(QPainter &painter, QPointF tip, qreal direction, qreal half)
{
    const qreal length = 2 * half;
    QPolygonF head;
    head << tip << tip + QPointF(-direction * length, -half) << tip + QPointF(-direction * length, half);
    painter.drawPolygon(head);
}

void drawLine(QPainter &painter, const QPolygonF &line, const std::vector<QPointF> &hops, qreal headHalf)
{
    QPainterPath path(line.first());
    size_t next = 0;
    for (int k = 1; k < line.size(); ++k) {
        const QPointF from = line[k - 1], to = line[k];
        const qreal direction = to.x() > from.x() ? 1 : -1;
        // The hops of this piece come next in order: they lie on it.
        while (from.y() == to.y() && next < hops.size() && hops[next].y() == from.y()
               && (hops[next].x() - from.x()) * direction > 0 && (to.x() - hops[next].x()) * direction > 0) {
            const QPointF at = hops[next++];
            path.lineTo(at.x() - direction * kHopRadius, at.y());
            path.arcTo(QRectF(at.x() - kHopRadius, at.y() - kHopRadius, 2 * kHopRadius, 2 * kHopRadius),
                       direction > 0 ? 180 : 0, direction > 0 ? -180 : 180);
        }
        path.lineTo(to);
    }
    painter.setPen(QPen(kLinkColour, 1.4, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kLinkColour);
    painter.drawEllipse(line.first(), 2.8, 2.8);
    const QPointF end = line.last(), before = line[line.size() - 2];
    drawArrowHead(painter, end, end.x() >= before.x() ? 1 : -1, headHalf);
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
    std::vector<std::vector<QPointF>> hops; // of each line
    std::vector<qreal> headHalves;          // of each line's arrowhead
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

    std::vector<Link> links;
    for (size_t from = 0; from < schema.tables.size(); ++from) {
        const Table &table = schema.tables[from];
        for (const ForeignKey &key : table.foreignKeys) {
            const auto target = std::find_if(schema.tables.begin(), schema.tables.end(), [&key](const Table &t) {
                return t.name.compare(key.targetTable, Qt::CaseInsensitive) == 0;
            });
            if (target != schema.tables.end())
                links.push_back({from, rowOf(table, key.columns.value(0)), size_t(target - schema.tables.begin()),
                                 rowOf(*target, key.targetColumns.value(0))});
        }
    }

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
            const QSizeF area = arrange(boxes, columns, links).size;
            const qreal scale = std::min({available.width() / area.width(), available.height() / area.height(), kMaxScale});
            if (scale > best.scale * 1.02
                || (scale > best.scale - 1e-9 && w == best.wrap && mismatch(area) < mismatch(best.size)))
                best = {w, columns, scale, area};
        }
    }
    plan.boxes = measureAll(wraps[best.wrap]);
    const Arrangement arrangement = arrange(plan.boxes, best.columns, links);
    plan.scale = best.scale;
    plan.origin = QPointF(kMargin + (available.width() - arrangement.size.width() * plan.scale) / 2,
                          kMargin + (available.height() - arrangement.size.height() * plan.scale) / 2);

    const Router router(plan.boxes, arrangement, links);
    for (size_t i = 0; i < links.size(); ++i) {
        plan.lines.push_back(router.line(i));
        plan.headHalves.push_back(router.headHalf(i));
    }
    plan.hops = crossings(plan.lines);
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
    for (size_t i = 0; i < plan.lines.size(); ++i)
        drawLine(painter, plan.lines[i], plan.hops[i], plan.headHalves[i]);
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
    for (const std::vector<QPointF> &hops : plan.hops)
        for (const QPointF &at : hops)
            layout.hops.push_back({toPicture.map(at), toPicture.map(QLineF(0, 0, kHopRadius, 0)).length()});
    return layout;
}

} // namespace datafolder
