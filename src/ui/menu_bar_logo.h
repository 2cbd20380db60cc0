#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>

namespace vantle {

// The product's mark from the "menubar-logo" resource, read once; a null
// image when it cannot be read.
const QImage& menuBarLogoSource();
// The mark tinted with `color` (it is a template) and `height` points high,
// keeping its proportions; null when the resource is absent.
QPixmap menuBarLogoImage(const QColor& color, qreal height = 18, qreal devicePixelRatio = 1);
// The shown width for `height`: height × (file width ÷ file height), a file
// height below 1 counting as 1.
qreal menuBarLogoWidth(const QImage& source, qreal height);

} // namespace vantle
