#include "ui/widgets.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QWindow>

namespace vantle {

RoundedBox::RoundedBox(qreal radius, QWidget* parent) : QWidget(parent), radius_(radius) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void RoundedBox::setColors(const QColor& fill, const QColor& border, qreal borderWidth,
                           bool centredStroke) {
    fill_ = fill;
    border_ = border;
    borderWidth_ = borderWidth;
    centredStroke_ = centredStroke;
    update();
}

void RoundedBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    QPainterPath shape;
    shape.addRoundedRect(box, radius_, radius_);
    painter.fillPath(shape, fill_);
    if (border_.alpha() == 0 || borderWidth_ <= 0)
        return;
    const qreal inset = centredStroke_ ? 0 : borderWidth_ / 2;
    painter.setPen(QPen(border_, borderWidth_));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box.adjusted(inset, inset, -inset, -inset), radius_ - inset,
                            radius_ - inset);
}

QSize ElidedLabel::minimumSizeHint() const {
    return QSize(0, QLabel::minimumSizeHint().height());
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
    painter.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shown);
}

Divider::Divider(QWidget* parent, int indent) : QWidget(parent), indent_(indent) {
    setFixedHeight(1);
}

void Divider::setColor(const QColor& color) {
    color_ = color;
    update();
}

void Divider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRect(indent_, 0, width() - indent_, 1), color_);
}

void TickCheckBox::paintEvent(QPaintEvent* event) {
    QCheckBox::paintEvent(event);
    if (checkState() != Qt::Checked)
        return;
    QStyleOptionButton option;
    initStyleOption(&option);
    const QRectF box = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // White reads on the accent fill in both appearances.
    painter.setPen(QPen(Qt::white, std::max<qreal>(1.6, box.width() / 7), Qt::SolidLine,
                        Qt::RoundCap, Qt::RoundJoin));
    QPainterPath tick;
    tick.moveTo(box.left() + box.width() * 0.24, box.top() + box.height() * 0.52);
    tick.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.70);
    tick.lineTo(box.left() + box.width() * 0.77, box.top() + box.height() * 0.31);
    painter.drawPath(tick);
}

QString thinScrollBarStyle(const QColor& handle) {
    return QStringLiteral("QScrollBar:vertical{background:transparent;width:8px;margin:2px;}"
                          "QScrollBar::handle:vertical{background:%1;border-radius:2px;"
                          "min-height:24px;}"
                          "QScrollBar::add-line,QScrollBar::sub-line{height:0;}"
                          "QScrollBar::add-page,QScrollBar::sub-page{background:transparent;}")
        .arg(cssColor(handle));
}

QString cssColor(const QColor& color) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF());
}

void styleLabel(QLabel* label, const QFont& font, const QColor& color) {
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
}

QLabel* makeLabel(const QString& name, const QString& text, const QFont& font, const QColor& color,
                  QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    styleLabel(label, font, color);
    return label;
}

QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

void bringSettingsWindowToFront() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        const Qt::WindowFlags flags = window->windowFlags();
        const bool titled =
            !(flags & Qt::FramelessWindowHint) &&
            (window->windowType() == Qt::Window || window->windowType() == Qt::Dialog);
        if (!window->isVisible() || !titled)
            continue;
        window->raise();
        window->activateWindow();
        return;
    }
}

void giveWindowZeroBaseSize(QWidget* window) {
    if (QWindow* handle = window->windowHandle(); handle && handle->baseSize() != QSize(0, 0))
        handle->setBaseSize(QSize(0, 0));
}

} // namespace vantle
