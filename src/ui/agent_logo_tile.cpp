#include "ui/agent_logo_tile.h"

#include "app/agent_view.h"
#include "ui/palette.h"
#include "ui/symbols.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace vantle {

namespace AgentLogos {

const SVGLogo& claudeCode() {
    // A prompt chevron over a cursor bar.
    static const SVGLogo logo{
        QSizeF(256, 257),
        {SVGLogo::Element::fill("m40 52l96 70c6 4 6 12 0 16l-96 70l-18-24l74-54l-74-54Z"
                                "M136 196h96v34h-96Z",
                                LogoPaint::solid(Qt::white))}};
    return logo;
}

const SVGLogo& codex() {
    // A ring holding a pair of braces' midpoint: an open ring with a dot.
    static const SVGLogo logo{
        QSizeF(256, 260),
        {SVGLogo::Element::fill("M128 20A110 110 0 1 1 127.9 20ZM128 60A70 70 0 1 0 128.1 60Z"
                                "M128 104a26 26 0 1 1 -0.1 0Z",
                                LogoPaint::solid(Qt::white))}};
    return logo;
}

const SVGLogo& openCode() {
    // A light square inside a dark open frame.
    static const SVGLogo logo{
        QSizeF(512, 512),
        {SVGLogo::Element::fill("M176 176V336H336V176Z",
                                LogoPaint::solid(colorFromHex(u"#E6E5E6"))),
         SVGLogo::Element::fill("M96 96H416V416H96ZM144 144H368V368H144Z",
                                LogoPaint::solid(colorFromHex(u"#17181C")), true)}};
    return logo;
}

} // namespace AgentLogos

AgentLogoTile::AgentLogoTile(const QString& kind, qreal size, QWidget* parent)
    : QWidget(parent), kind_(kind), size_(size) {
    const int side = int(std::ceil(size));
    setFixedSize(side, side);
    setAttribute(Qt::WA_TranslucentBackground);
}

QColor AgentLogoTile::tileColor(const QString& kind) {
    switch (agentMarkOf(kind)) {
    case AgentMark::claudeCode: return colorFromHex(u"#D97757");
    case AgentMark::codex: return colorFromHex(u"#0D0D0D");
    case AgentMark::openCode: return colorFromHex(u"#FDFCFC");
    case AgentMark::none: break;
    }
    return colorFromHex(u"#1C1C1E");
}

qreal AgentLogoTile::borderOpacity(const QString& kind) {
    switch (agentMarkOf(kind)) {
    case AgentMark::openCode: return 0.1;
    case AgentMark::claudeCode:
    case AgentMark::codex:
    case AgentMark::none: break;
    }
    return 0.0;
}

QColor AgentLogoTile::borderColor(const QString& kind, Appearance appearance) {
    QColor border;
    if (const qreal opacity = borderOpacity(kind); opacity > 0) {
        border = QColor(Qt::black);
        border.setAlphaF(float(opacity));
    } else if (appearance == Appearance::dark && tileColor(kind).lightnessF() < 0.2f) {
        border = QColor(Qt::white);
        border.setAlphaF(0.3f);
    }
    return border;
}

const SVGLogo* AgentLogoTile::logo(const QString& kind) {
    switch (agentMarkOf(kind)) {
    case AgentMark::claudeCode: return &AgentLogos::claudeCode();
    case AgentMark::codex: return &AgentLogos::codex();
    case AgentMark::openCode: return &AgentLogos::openCode();
    case AgentMark::none: break;
    }
    return nullptr;
}

qreal AgentLogoTile::logoFrame(const QString& kind, qreal size) {
    switch (agentMarkOf(kind)) {
    case AgentMark::claudeCode: return 0.58 * size;
    case AgentMark::codex: return 0.6 * size;
    case AgentMark::openCode: return 0.82 * size;
    case AgentMark::none: break;
    }
    return 0;
}

void AgentLogoTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF tile(0, 0, size_, size_);
    const qreal radius = cornerRadius(size_);
    QPainterPath shape;
    shape.addRoundedRect(tile, radius, radius);
    painter.fillPath(shape, tileColor(kind_));
    const QColor border = borderColor(kind_, AppearanceState::shared().current());
    if (border.isValid()) {
        // The light rim is a whole pixel: half of one disappears on the dark popover.
        const qreal width = borderOpacity(kind_) > 0 ? 0.5 : 1.0;
        painter.setPen(QPen(border, width));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(tile.adjusted(width / 2, width / 2, -width / 2, -width / 2),
                                radius - width / 2, radius - width / 2);
    }
    if (const SVGLogo* mark = logo(kind_)) {
        const qreal frame = logoFrame(kind_, size_);
        painter.translate((size_ - frame) / 2, (size_ - frame) / 2);
        mark->render(painter, QSizeF(frame, frame));
        return;
    }
    const qreal side = symbolSize(size_);
    const QPixmap symbol =
        symbolPixmap(QStringLiteral("chevron.left.forwardslash.chevron.right"), side,
                     QColor::fromRgbF(0.929f, 0.902f, 0.878f, 1.f), devicePixelRatioF());
    painter.drawPixmap(QPointF((size_ - side) / 2, (size_ - side) / 2), symbol);
}

} // namespace vantle
