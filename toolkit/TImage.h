// The picture control: shows a JPEG picture, stretched to its own size or at
// the picture's size. The pixels are decoded on the first paint.
#pragma once

#include "TJPEGImage.h"

#include <QWidget>
#include <memory>

class TImage : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool stretch READ stretch WRITE setStretch)
    Q_PROPERTY(bool autoSize READ autoSize WRITE setAutoSize)

public:
    explicit TImage(QWidget *parent = nullptr);
    ~TImage() override;

    // Draw the whole picture scaled to the control in both directions.
    bool stretch() const { return m_stretch; }
    void setStretch(bool on);

    // Take the picture's size as the control's own whenever it has one.
    bool autoSize() const { return m_autoSize; }
    void setAutoSize(bool on);

    // Loads the file with the decoder its extension names ("jpg", "jpeg", in
    // any case); anything else throws EInvalidGraphic. Only a successful load
    // replaces the picture: on an error the control keeps what it had.
    void loadPicture(const QString &path);

    // The current picture, or nullptr when there is none.
    const TJPEGImage *picture() const { return m_picture.get(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void adjustToPicture();

    std::unique_ptr<TJPEGImage> m_picture;
    bool m_stretch = false;
    bool m_autoSize = false;
};
