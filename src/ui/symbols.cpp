#include "ui/symbols.h"

#include "ui/svg_logo.h"

#include <QHash>
#include <QPainter>
#include <QRegularExpression>

namespace vantle {

namespace {

struct Stroke {
    enum class Mode { fill, stroke, cutFill, cutStroke };
    Mode mode;
    QString d;
};
using Mode = Stroke::Mode;

QString circle(double cx, double cy, double r) {
    return QStringLiteral("M%1 %2A%3 %3 0 1 0 %4 %2A%3 %3 0 1 0 %1 %2Z")
        .arg(cx - r)
        .arg(cy)
        .arg(r)
        .arg(cx + r);
}

const QHash<QString, QList<Stroke>>& table() {
    static const QHash<QString, QList<Stroke>> symbols = [] {
        QHash<QString, QList<Stroke>> t;
        t["chevron.left.forwardslash.chevron.right"] = {
            {Mode::stroke, "M8 6L2 12L8 18M16 6L22 12L16 18M14 4L10 20"}};
        t["key.horizontal"] = {{Mode::stroke, circle(7, 12, 4)},
                               {Mode::stroke, "M11 12H22M18 12V16M21.5 12V15"}};
        t["xmark"] = {{Mode::stroke, "M6 6L18 18M18 6L6 18"}};
        t["terminal.fill"] = {{Mode::fill, "M2 4H22V20H2Z"},
                              {Mode::cutStroke, "M6 9L9.5 12L6 15M11.5 15.5H17"}};
        t["exclamationmark.triangle.fill"] = {{Mode::fill, "M12 2L23 21H1Z"},
                                              {Mode::cutStroke, "M12 8.5V14M12 17V18"}};
        const QString gearTeeth = "M12 1V4.5M12 19.5V23M1 12H4.5M19.5 12H23M4.2 4.2L6.7 6.7M17.3 "
                                  "17.3L19.8 19.8M4.2 19.8L6.7 17.3M17.3 6.7L19.8 4.2";
        t["gear"] = {{Mode::stroke, gearTeeth}, {Mode::stroke, circle(12, 12, 6)}};
        t["gearshape"] = t["gear"];
        t["square.stack.3d.up"] = {{Mode::stroke, "M12 3L21 7.5L12 12L3 7.5Z"},
                                   {Mode::stroke, "M3 12L12 16.5L21 12M3 16.5L12 21L21 16.5"}};
        t["person.crop.circle.badge.xmark"] = {{Mode::stroke, circle(10, 8, 3.5)},
                                               {Mode::stroke, "M3 21C3 15 17 15 17 21"},
                                               {Mode::stroke, "M17 3L22 8M22 3L17 8"}};
        t["power"] = {{Mode::stroke, "M12 2V11M6.3 5.6A8 8 0 1 0 17.7 5.6"}};
        t["iphone.gen3"] = {{Mode::stroke, "M7 2H17V22H7Z"}, {Mode::stroke, "M10.5 19H13.5"}};
        t["lock.shield.fill"] = {
            {Mode::fill, "M12 2L20 5V11C20 16 16.5 20 12 22C7.5 20 4 16 4 11V5Z"},
            {Mode::cutFill, "M9 11.5H15V16.5H9Z"},
            {Mode::cutStroke, "M10.5 11.5V9.5C10.5 8 13.5 8 13.5 9.5V11.5"}};
        t["checkmark"] = {{Mode::stroke, "M4 12.5L9.5 18L20 6"}};
        t["checkmark.circle.fill"] = {{Mode::fill, circle(12, 12, 10)},
                                      {Mode::cutStroke, "M7 12.5L10.5 16L17 8.5"}};
        t["minus.circle"] = {{Mode::stroke, circle(12, 12, 9)}, {Mode::stroke, "M7.5 12H16.5"}};
        t["bell.fill"] = {{Mode::fill, "M12 2C8 2 6 5 6 9V14L4 17H20L18 14V9C18 5 16 2 12 2Z"},
                          {Mode::fill, "M9.5 19H14.5C14.5 22 9.5 22 9.5 19Z"}};
        t["circle.fill"] = {{Mode::fill, circle(12, 12, 7)}};
        t["circle"] = {{Mode::stroke, circle(12, 12, 7)}};
        return t;
    }();
    return symbols;
}

std::optional<int> circledDigit(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^([0-9])\\.circle\\.fill$"));
    const auto match = pattern.match(name);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt();
}

} // namespace

bool hasSymbol(const QString& name) {
    return table().contains(name) || circledDigit(name).has_value();
}

QPixmap symbolPixmap(const QString& name, qreal side, const QColor& color, qreal ratio) {
    const int pixels = std::max(1, int(std::ceil(side * ratio)));
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    pixmap.setDevicePixelRatio(ratio);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const qreal scale = side / 24.0;
    painter.scale(scale, scale);
    QPen pen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (const auto digit = circledDigit(name)) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QPointF(12, 12), 11, 11);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        QFont font;
        font.setPixelSize(15);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRectF(0, 0, 24, 24), Qt::AlignCenter, QString::number(*digit));
        return pixmap;
    }
    for (const Stroke& part : table().value(name)) {
        const QPainterPath path = SVGPathParser::parsed(part.d);
        const bool cut = part.mode == Mode::cutFill || part.mode == Mode::cutStroke;
        painter.setCompositionMode(cut ? QPainter::CompositionMode_DestinationOut
                                       : QPainter::CompositionMode_SourceOver);
        const QColor paint = cut ? QColor(Qt::black) : color;
        if (part.mode == Mode::fill || part.mode == Mode::cutFill)
            painter.fillPath(path, paint);
        else
            painter.strokePath(
                path, QPen(paint, pen.widthF(), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    }
    return pixmap;
}

SymbolLabel::SymbolLabel(const QString& name, qreal side, const QColor& color, QWidget* parent)
    : QLabel(parent), name_(name), side_(side), color_(color) {
    setFixedSize(int(std::ceil(side)), int(std::ceil(side)));
    setAlignment(Qt::AlignCenter);
    redraw();
}

void SymbolLabel::setSymbol(const QString& name) {
    if (name == name_)
        return;
    name_ = name;
    redraw();
}

void SymbolLabel::setColor(const QColor& color) {
    if (color == color_)
        return;
    color_ = color;
    redraw();
}

void SymbolLabel::redraw() {
    setPixmap(symbolPixmap(name_, side_, color_, devicePixelRatioF()));
}

} // namespace vantle
