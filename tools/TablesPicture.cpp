#include "TablesPicture.h"

#include "Database.h"
#include "Drawing.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace datafolder {

namespace {

const QColor kBackground(254, 242, 218); // the cream of the tables page
const QColor kCellFill(255, 252, 245);
const QColor kHeaderFill(236, 218, 186);

constexpr qreal kMargin = 20;
constexpr qreal kGap = 28;           // between two tables
constexpr qreal kCellPadding = 6;
constexpr qreal kColumnHeight = 1100; // tables flow into a new column below this

struct Fonts {
    QFont caption = pictureFont(15, true);
    QFont header = pictureFont(13, true);
    QFont cell = pictureFont(13);
    QFont note = pictureFont(13);
};

struct Block {
    const Table *table = nullptr;
    TableRows rows;
    std::vector<qreal> columnWidths;
    qreal captionHeight = 0;
    qreal rowHeight = 0;
    QRectF rect;
};

QString captionText(const Table &table, const TableRows &rows)
{
    if (table.locked)
        return table.name;
    if (rows.total > qint64(rows.rows.size()))
        return QStringLiteral("%1 — первые %2 из %3 строк").arg(table.name).arg(rows.rows.size()).arg(rows.total);
    return QStringLiteral("%1 — строк: %2").arg(table.name).arg(rows.total);
}

bool alignRight(const QString &declaredType)
{
    static const QStringList numeric = {QStringLiteral("INT"), QStringLiteral("FLOAT"), QStringLiteral("REAL"),
                                        QStringLiteral("DOUBLE"), QStringLiteral("MONEY"), QStringLiteral("NUMERIC"),
                                        QStringLiteral("DECIMAL"), QStringLiteral("CURRENCY"),
                                        QStringLiteral("AUTOINC")};
    const QString type = declaredType.toUpper();
    return std::any_of(numeric.begin(), numeric.end(), [&](const QString &word) { return type.contains(word); });
}

Block measure(const RowReader &rows, const Table &table, const Fonts &fonts)
{
    Block block;
    block.table = &table;
    if (!table.locked)
        block.rows = rows(table, kRowsShown);
    const QFontMetricsF caption(fonts.caption), header(fonts.header), cell(fonts.cell), note(fonts.note);
    block.captionHeight = caption.height() + 8;
    block.rowHeight = std::max(header.height(), cell.height()) + 6;
    qreal width = 0;
    for (size_t c = 0; c < table.columns.size(); ++c) {
        qreal w = header.horizontalAdvance(table.columns[c].name);
        for (const QStringList &row : block.rows.rows)
            w = std::max(w, cell.horizontalAdvance(row.value(int(c))));
        block.columnWidths.push_back(std::ceil(w + 2 * kCellPadding));
        width += block.columnWidths.back();
    }
    const qreal bodyRows = table.locked ? 1 : qreal(block.rows.rows.size());
    if (table.locked) // the note spans the whole table; widen the last column if needed
        if (const qreal need = note.horizontalAdvance(kLockedNote) + 2 * kCellPadding; need > width && !block.columnWidths.empty()) {
            block.columnWidths.back() += std::ceil(need - width);
            width = need;
        }
    width = std::max(width, caption.horizontalAdvance(captionText(table, block.rows)) + caption.height() + 4);
    block.rect = QRectF(0, 0, std::ceil(width), std::ceil(block.captionHeight + block.rowHeight * (1 + bodyRows)));
    return block;
}

// Top to bottom in columns, a new column once one is tall enough.
QSizeF layOut(std::vector<Block> &blocks)
{
    qreal columnLimit = kColumnHeight;
    for (const Block &block : blocks)
        columnLimit = std::max(columnLimit, block.rect.height());
    qreal x = kMargin, y = kMargin, columnWidth = 0, right = 0, bottom = 0;
    for (Block &block : blocks) {
        if (y > kMargin && y + block.rect.height() > kMargin + columnLimit) {
            x += columnWidth + kGap * 2;
            y = kMargin;
            columnWidth = 0;
        }
        block.rect.moveTopLeft(QPointF(x, y));
        y += block.rect.height() + kGap;
        columnWidth = std::max(columnWidth, block.rect.width());
        right = std::max(right, block.rect.right());
        bottom = std::max(bottom, block.rect.bottom());
    }
    return QSizeF(right + kMargin, bottom + kMargin);
}

void drawBlock(QPainter &painter, const Block &block, const Fonts &fonts)
{
    const Table &table = *block.table;
    const QRectF &r = block.rect;
    painter.setFont(fonts.caption);
    painter.setPen(kInk);
    const QRectF captionArea(r.left(), r.top(), r.width(), block.captionHeight - 4);
    const QRectF captionBounds = painter.boundingRect(captionArea, Qt::AlignLeft | Qt::AlignBottom, captionText(table, block.rows));
    painter.drawText(captionArea, Qt::AlignLeft | Qt::AlignBottom, captionText(table, block.rows));
    if (table.locked) {
        const qreal side = captionBounds.height() * 0.75;
        drawPadlock(painter, QRectF(captionBounds.right() + 8, captionBounds.center().y() - side / 2, side * 0.8, side),
                    kLockedColour);
    }

    const qreal top = r.top() + block.captionHeight;
    const int bodyRows = table.locked ? 1 : int(block.rows.rows.size());
    const QRectF grid(r.left(), top, 0, block.rowHeight * (1 + bodyRows));
    qreal gridWidth = 0;
    for (qreal w : block.columnWidths)
        gridWidth += w;
    const QRectF frame(grid.left(), grid.top(), gridWidth, grid.height());
    painter.fillRect(frame, kCellFill);
    painter.fillRect(QRectF(frame.left(), top, gridWidth, block.rowHeight), kHeaderFill);

    qreal x = frame.left();
    for (size_t c = 0; c < table.columns.size(); ++c) {
        const qreal w = block.columnWidths[c];
        const Column &column = table.columns[c];
        painter.setFont(fonts.header);
        painter.setPen(column.primaryKeyPosition > 0 ? kKeyColour : kInk);
        painter.drawText(QRectF(x + kCellPadding, top, w - 2 * kCellPadding, block.rowHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, column.name);
        painter.setFont(fonts.cell);
        painter.setPen(kInk);
        const Qt::Alignment alignment = (alignRight(column.declaredType) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
        for (size_t row = 0; row < block.rows.rows.size(); ++row) {
            const qreal y = top + block.rowHeight * qreal(row + 1);
            painter.drawText(QRectF(x + kCellPadding, y, w - 2 * kCellPadding, block.rowHeight), alignment,
                             block.rows.rows[row].value(int(c)));
        }
        x += w;
    }
    if (table.locked) {
        painter.setFont(fonts.note);
        painter.setPen(kLockedColour);
        painter.drawText(QRectF(frame.left(), top + block.rowHeight, gridWidth, block.rowHeight), Qt::AlignCenter, kLockedNote);
    }

    // The rules, drawn last so that every cell shares one crisp line.
    painter.setPen(QPen(kRule, 1));
    for (int line = 0; line <= bodyRows + 1; ++line) {
        const qreal y = std::floor(top + block.rowHeight * line) + 0.5;
        painter.drawLine(QPointF(frame.left(), y), QPointF(frame.right(), y));
    }
    x = frame.left();
    painter.drawLine(QPointF(std::floor(x) + 0.5, frame.top()), QPointF(std::floor(x) + 0.5, frame.bottom()));
    for (size_t c = 0; c < block.columnWidths.size(); ++c) {
        x += block.columnWidths[c];
        const bool spanned = table.locked && c + 1 < block.columnWidths.size();
        const qreal bottom = spanned ? top + block.rowHeight : frame.bottom();
        painter.drawLine(QPointF(std::floor(x) + 0.5, frame.top()), QPointF(std::floor(x) + 0.5, bottom));
    }
}

} // namespace

QImage renderTables(sqlite3 *db, const Schema &schema)
{
    return renderTables(schema, [db](const Table &table, int limit) { return readFirstRows(db, table, limit); });
}

QImage renderTables(const Schema &schema, const RowReader &rows)
{
    const Fonts fonts;
    std::vector<Block> blocks;
    for (const Table &table : schema.tables)
        blocks.push_back(measure(rows, table, fonts));
    const QSizeF content = layOut(blocks);
    const QSize size(std::max(kTablesMinimumSize.width(), int(std::ceil(content.width()))),
                     std::max(kTablesMinimumSize.height(), int(std::ceil(content.height()))));

    QImage image(size, QImage::Format_RGB32);
    if (image.isNull())
        throw Error(QStringLiteral("The tables picture (%1 × %2) is too large to draw").arg(size.width()).arg(size.height()));
    image.fill(kBackground);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    for (const Block &block : blocks)
        drawBlock(painter, block, fonts);
    return image;
}

} // namespace datafolder
