#include "ui/menu_bar_logo.h"

#include "ui/ui_log.h"

#include <QPainter>

#include <cmath>

namespace vantle {

const QImage& menuBarLogoSource() {
    static const QImage image(QStringLiteral(":/vantle/menubar-logo.png"));
    return image;
}

qreal menuBarLogoWidth(const QImage& source, qreal height) {
    const qreal fileHeight = std::max<qreal>(1, source.height());
    return height * (source.width() / fileHeight);
}

QPixmap menuBarLogoImage(const QColor& color, qreal height, qreal ratio) {
    const QImage& source = menuBarLogoSource();
    if (source.isNull()) {
        qCDebug(lcUi) << "menu bar logo image could not be loaded";
        return {};
    }
    const QSizeF size(menuBarLogoWidth(source, height), height);
    QImage tinted(int(std::ceil(size.width() * ratio)), int(std::ceil(size.height() * ratio)),
                  QImage::Format_ARGB32_Premultiplied);
    tinted.fill(Qt::transparent);
    {
        QPainter painter(&tinted);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(QPointF(), QSizeF(tinted.size())), source);
        // A template keeps its shape (alpha) and takes the given colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(tinted.rect(), color);
    }
    QPixmap pixmap = QPixmap::fromImage(tinted);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

} // namespace vantle
