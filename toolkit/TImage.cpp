#include "TImage.h"

#include "ErrorHandling.h"
#include "Errors.h"
#include "NamedAccessible.h"

#include <QFileInfo>
#include <QPainter>

TImage::TImage(QWidget *parent) : QWidget(parent)
{
    static const bool accessible = (toolkit::useNamedAccessible(QStringLiteral("TImage"), QAccessible::Graphic), true);
    Q_UNUSED(accessible);
}

TImage::~TImage() = default;

void TImage::setStretch(bool on)
{
    if (m_stretch == on)
        return;
    m_stretch = on;
    update();
}

void TImage::setAutoSize(bool on)
{
    m_autoSize = on;
    adjustToPicture();
}

void TImage::loadPicture(const QString &path)
{
    const QString extension = QFileInfo(path).suffix();
    if (extension.compare(QLatin1String("jpg"), Qt::CaseInsensitive) != 0
        && extension.compare(QLatin1String("jpeg"), Qt::CaseInsensitive) != 0)
        throw EInvalidGraphic(QStringLiteral("Unknown picture file extension (.%1)").arg(extension));

    auto picture = std::make_unique<TJPEGImage>();
    picture->loadFromFile(path);
    m_picture = std::move(picture);
    adjustToPicture();
    updateGeometry();
    update();
}

QSize TImage::sizeHint() const
{
    if (m_picture && !m_picture->empty())
        return QSize(m_picture->width(), m_picture->height());
    return QWidget::sizeHint();
}

// A picture with no size (an empty file) leaves the control as it is, so
// that it is still drawn and its error reported at the first draw.
void TImage::adjustToPicture()
{
    if (m_autoSize && m_picture && !m_picture->empty())
        resize(m_picture->width(), m_picture->height());
}

void TImage::paintEvent(QPaintEvent *)
{
    if (!m_picture)
        return;
    // Decode before any painter is open: the error box may run its own loop.
    const QSize drawnSize = m_stretch ? size() * devicePixelRatioF() : QSize();
    toolkit::guarded([&] { m_picture->decode(drawnSize); });
    const QImage &image = m_picture->image();
    if (image.isNull())
        return;
    QPainter painter(this);
    if (m_stretch) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(rect(), image);
    } else {
        painter.drawImage(0, 0, image);
    }
}
