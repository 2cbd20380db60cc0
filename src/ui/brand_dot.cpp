#include "ui/brand_dot.h"

#include <QEasingCurve>
#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace vantle {

namespace {

// The widget leaves room for the ring at its widest (2.1 times the dot, and
// half the 3-point line beyond that): a widget the size of the dot cut it off.
int brandDotSide(qreal size) {
    return int(std::ceil(size * BrandDot::kPulseScale + 3));
}

} // namespace

BrandDot::BrandDot(QColor color, qreal size, bool live, QWidget* parent)
    : QWidget(parent), color_(color), size_(size), live_(live) {
    setFixedSize(brandDotSide(size), brandDotSide(size));
    setAttribute(Qt::WA_TranslucentBackground);
}

QSize BrandDot::sizeHint() const {
    return QSize(brandDotSide(size_), brandDotSide(size_));
}

void BrandDot::setColor(const QColor& color) {
    if (color == color_)
        return;
    color_ = color;
    update();
}

qreal BrandDot::ringScale() const {
    if (!pulse_)
        return 1.0;
    return animation_ ? animation_->currentValue().toReal() : kPulseScale;
}

qreal BrandDot::ringOpacity() const {
    if (!pulse_)
        return 0.9;
    // Opacity falls from 0.9 to 0 as the scale grows from 1 to 2.1.
    const qreal progress = (ringScale() - 1.0) / (kPulseScale - 1.0);
    return 0.9 * (1.0 - progress);
}

void BrandDot::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!live_ || pulse_)
        return;
    pulse_ = true;
    animation_ = new QVariantAnimation(this);
    animation_->setStartValue(1.0);
    animation_->setEndValue(kPulseScale);
    animation_->setDuration(kPulseMs);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    animation_->setLoopCount(-1);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    animation_->start();
}

void BrandDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(width() / 2.0, height() / 2.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawEllipse(centre, size_ / 2, size_ / 2);
    QColor ring = color_;
    ring.setAlphaF(float(0.35 * ringOpacity()));
    QPen pen(ring, 3, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const qreal radius = size_ / 2 * ringScale();
    painter.drawEllipse(centre, radius, radius);
}

} // namespace vantle
