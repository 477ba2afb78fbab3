// Draws the program's icon (a red Q on a raised grey square, the window
// icon's design) at any size, so that every hicolor size is drawn at its own
// resolution rather than scaled up from the 32-pixel glyph.
//   mkicon <hicolor folder> <size>...   writes <size>x<size>/apps/sqltrainer.png
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

QImage drawIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0); // drawn on a 32-unit grid, in vectors

    // The raised square: light top-left edge, dark bottom-right edge.
    const qreal edge = size >= 32 ? 1.0 : 1.5;
    p.fillRect(QRectF(0, 0, 32, 32), QColor(0, 0, 0));
    p.fillRect(QRectF(0, 0, 32 - edge, 32 - edge), Qt::white);
    p.fillRect(QRectF(edge, edge, 32 - 2 * edge, 32 - 2 * edge), QColor(0x80, 0x80, 0x80));
    p.fillRect(QRectF(edge, edge, 32 - 3 * edge, 32 - 3 * edge), QColor(0xC0, 0xC0, 0xC0));

    // The Q: a thick red ring with a black outline and a tail to the lower right.
    QPainterPath ring;
    ring.addEllipse(QRectF(6.5, 4.5, 18, 20));
    ring.addEllipse(QRectF(11.5, 9.5, 8, 10));
    QPainterPath tail;
    tail.moveTo(17.5, 19.0);
    tail.lineTo(20.5, 17.0);
    tail.lineTo(27.0, 27.5);
    tail.lineTo(24.0, 29.0);
    tail.closeSubpath();
    const QPainterPath q = ring.united(tail);
    p.setPen(QPen(Qt::black, size >= 32 ? 1.0 : 1.3));
    p.setBrush(QColor(0xFF, 0, 0));
    p.drawPath(q);
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: mkicon <hicolor folder> <size>...\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const int size = QByteArray(argv[i]).toInt();
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(root).arg(size);
        if (size <= 0 || !QDir().mkpath(folder)
            || !drawIcon(size).save(folder + QStringLiteral("/sqltrainer.png"), "PNG")) {
            std::fprintf(stderr, "mkicon: cannot write the %s-pixel icon in %s\n", argv[i], argv[1]);
            return 1;
        }
    }
    return 0;
}
