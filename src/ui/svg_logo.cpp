#include "ui/svg_logo.h"

#include <QLinearGradient>
#include <QPainter>
#include <QTransform>

#include <cmath>

namespace vantle {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;

bool isSeparator(char32_t c) {
    return c == U'\t' || c == U'\n' || c == U'\r' || c == U' ' || c == U',';
}

bool isLetter(char32_t c) {
    return QChar::isLetter(c);
}

} // namespace

SVGPathParser::SVGPathParser(QStringView text) {
    const auto ucs4 = text.toUcs4();
    scalars_.reserve(ucs4.size());
    for (uint c : ucs4)
        scalars_.append(char32_t(c));
}

QPainterPath SVGPathParser::parsed(const QString& text) {
    QPainterPath path;
    SVGPathParser(text).parse(path);
    return path;
}

void SVGPathParser::skipSeparators() {
    while (i_ < scalars_.size() && isSeparator(scalars_[i_]))
        ++i_;
}

double SVGPathParser::readNumber() {
    skipSeparators();
    QString collected;
    qsizetype j = i_;
    if (j < scalars_.size() && (scalars_[j] == U'+' || scalars_[j] == U'-'))
        collected += QChar(char16_t(scalars_[j++]));
    bool point = false;
    bool exponent = false;
    while (j < scalars_.size()) {
        const char32_t c = scalars_[j];
        if (c >= U'0' && c <= U'9') {
            collected += QChar(char16_t(c));
            ++j;
        } else if (c == U'.' && !point && !exponent) {
            point = true;
            collected += QChar(u'.');
            ++j;
        } else if ((c == U'e' || c == U'E') && !exponent) {
            exponent = true;
            collected += QChar(u'e');
            ++j;
            if (j < scalars_.size() && (scalars_[j] == U'+' || scalars_[j] == U'-'))
                collected += QChar(char16_t(scalars_[j++]));
        } else {
            break;
        }
    }
    i_ = j;
    bool ok = false;
    const double value = collected.toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0.0;
}

void SVGPathParser::parse(QPainterPath& path) {
    std::optional<QChar> command;
    for (;;) {
        skipSeparators();
        if (i_ >= scalars_.size())
            return;
        const qsizetype before = i_;
        const char32_t c = scalars_[i_];
        if (isLetter(c)) {
            // Letters outside the BMP are none of the commands.
            command = c < 0x80 ? QChar(char16_t(c)) : QChar(u'?');
            ++i_;
        } else if (!command) {
            return;
        }
        apply(*command, path);
        // A command that consumed nothing would repeat forever.
        if (i_ == before)
            return;
        if (*command == u'M')
            command = QChar(u'L');
        else if (*command == u'm')
            command = QChar(u'l');
    }
}

bool SVGPathParser::apply(QChar command, QPainterPath& path) {
    const qsizetype before = i_;
    // Only ASCII letters are commands (some others upper-case to one).
    if (command.unicode() >= 0x80)
        return false;
    const bool relative = command.isLower();
    const QPointF origin = relative ? cur_ : QPointF();
    const auto point = [&] {
        const double x = readNumber();
        const double y = readNumber();
        return QPointF(origin.x() + x, origin.y() + y);
    };
    std::optional<QPointF> cubic;
    std::optional<QPointF> quad;
    switch (command.toUpper().unicode()) {
    case u'M':
        cur_ = start_ = point();
        path.moveTo(cur_);
        break;
    case u'L':
        cur_ = point();
        path.lineTo(cur_);
        break;
    case u'H':
        cur_.setX(origin.x() + readNumber());
        path.lineTo(cur_);
        break;
    case u'V':
        cur_.setY(origin.y() + readNumber());
        path.lineTo(cur_);
        break;
    case u'C': {
        const QPointF c1 = point();
        const QPointF c2 = point();
        cur_ = point();
        path.cubicTo(c1, c2, cur_);
        cubic = c2;
        break;
    }
    case u'S': {
        const QPointF c1 = lastCubicCtrl_ ? 2 * cur_ - *lastCubicCtrl_ : cur_;
        const QPointF c2 = point();
        cur_ = point();
        path.cubicTo(c1, c2, cur_);
        cubic = c2;
        break;
    }
    case u'Q': {
        const QPointF c = point();
        cur_ = point();
        path.quadTo(c, cur_);
        quad = c;
        break;
    }
    case u'T': {
        const QPointF c = lastQuadCtrl_ ? 2 * cur_ - *lastQuadCtrl_ : cur_;
        cur_ = point();
        path.quadTo(c, cur_);
        quad = c;
        break;
    }
    case u'A': {
        const double rx = readNumber();
        const double ry = readNumber();
        const double angle = readNumber();
        const bool largeArc = readNumber() != 0;
        const bool sweep = readNumber() != 0;
        const QPointF to = point();
        arcTo(path, rx, ry, angle, largeArc, sweep, to);
        cur_ = to;
        break;
    }
    case u'Z':
        path.closeSubpath();
        cur_ = start_;
        break;
    default: return false;
    }
    lastCubicCtrl_ = cubic;
    lastQuadCtrl_ = quad;
    return i_ != before;
}

double SVGPathParser::vectorAngle(QPointF u, QPointF v) {
    const double length =
        std::sqrt((u.x() * u.x() + u.y() * u.y()) * (v.x() * v.x() + v.y() * v.y()));
    double cosine = (u.x() * v.x() + u.y() * v.y()) / length;
    if (!std::isfinite(cosine))
        cosine = 1;
    cosine = std::clamp(cosine, -1.0, 1.0);
    const double angle = std::acos(cosine);
    return u.x() * v.y() < u.y() * v.x() ? -angle : angle;
}

void SVGPathParser::arcTo(QPainterPath& path, double rx, double ry, double angle, bool largeArc,
                          bool sweep, QPointF to) {
    const double x0 = cur_.x(), y0 = cur_.y(), x = to.x(), y = to.y();
    if (rx == 0 || ry == 0) {
        path.lineTo(to);
        return;
    }
    // An arc to its own start point has no centre; it draws nothing.
    if (x0 == x && y0 == y)
        return;
    rx = std::abs(rx);
    ry = std::abs(ry);
    const double phi = angle * kPi / 180;
    const double s = std::sin(phi), c = std::cos(phi);
    const double dx = (x0 - x) / 2, dy = (y0 - y) / 2;
    const double x1 = c * dx + s * dy;
    const double y1 = c * dy - s * dx;
    const double lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
    if (lambda > 1) {
        rx *= std::sqrt(lambda);
        ry *= std::sqrt(lambda);
    }
    const double rx2 = rx * rx, ry2 = ry * ry;
    double q = (rx2 * ry2 - rx2 * y1 * y1 - ry2 * x1 * x1) / (rx2 * y1 * y1 + ry2 * x1 * x1);
    if (!(q > 0))
        q = 0;
    double k = std::sqrt(q);
    if (largeArc == sweep)
        k = -k;
    const double cxp = k * rx * y1 / ry;
    const double cyp = -k * ry * x1 / rx;
    const double cx = c * cxp - s * cyp + (x0 + x) / 2;
    const double cy = s * cxp + c * cyp + (y0 + y) / 2;
    const QPointF u((x1 - cxp) / rx, (y1 - cyp) / ry);
    const QPointF v((-x1 - cxp) / rx, (-y1 - cyp) / ry);
    const double theta1 = vectorAngle(QPointF(1, 0), u);
    double delta = vectorAngle(u, v);
    if (!sweep && delta > 0)
        delta -= kTwoPi;
    else if (sweep && delta < 0)
        delta += kTwoPi;
    if (!std::isfinite(theta1) || !std::isfinite(delta) || !std::isfinite(cx) || !std::isfinite(cy))
        return;
    const int n = int(std::ceil(std::abs(delta) / kHalfPi));
    if (n == 0)
        return;
    const double step = delta / n;
    const double t = 4.0 / 3.0 * std::tan(step / 4);
    QPointF p(x0, y0);
    double a = theta1;
    for (int segment = 0; segment < n; ++segment) {
        const double a2 = a + step;
        const QPointF e(cx + rx * c * std::cos(a2) - ry * s * std::sin(a2),
                        cy + rx * s * std::cos(a2) + ry * c * std::sin(a2));
        const QPointF c1 = p + t * QPointF(-rx * c * std::sin(a) - ry * s * std::cos(a),
                                           -rx * s * std::sin(a) + ry * c * std::cos(a));
        const QPointF c2 = e + t * QPointF(rx * c * std::sin(a2) + ry * s * std::cos(a2),
                                           rx * s * std::sin(a2) - ry * c * std::cos(a2));
        path.cubicTo(c1, c2, e);
        p = e;
        a = a2;
    }
}

void SVGLogo::render(QPainter& painter, const QSizeF& size) const {
    if (viewBox.width() <= 0 || viewBox.height() <= 0)
        return;
    const double W = size.width(), H = size.height();
    const double s = std::min(W / viewBox.width(), H / viewBox.height());
    const QPointF offset((W - s * viewBox.width()) / 2, (H - s * viewBox.height()) / 2);
    QTransform transform;
    transform.translate(offset.x(), offset.y());
    transform.scale(s, s);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (const Element& element : elements) {
        QPainterPath path = transform.map(SVGPathParser::parsed(element.d));
        QBrush brush;
        if (const auto* color = std::get_if<QColor>(&element.color.paint)) {
            brush = QBrush(*color);
        } else {
            const auto& linear = std::get<LogoPaint::Linear>(element.color.paint);
            QLinearGradient gradient(QPointF(linear.start.x() * W, linear.start.y() * H),
                                     QPointF(linear.end.x() * W, linear.end.y() * H));
            const auto count = linear.colors.size();
            for (qsizetype k = 0; k < count; ++k)
                gradient.setColorAt(count == 1 ? 0 : double(k) / double(count - 1),
                                    linear.colors[k]);
            brush = QBrush(gradient);
        }
        if (element.kind == Element::Kind::fill) {
            path.setFillRule(element.eoFill ? Qt::OddEvenFill : Qt::WindingFill);
            painter.fillPath(path, brush);
        } else {
            QPen pen(brush, element.width * s, Qt::SolidLine, element.cap, Qt::RoundJoin);
            pen.setMiterLimit(10);
            painter.strokePath(path, pen);
        }
    }
    painter.restore();
}

SVGLogoView::SVGLogoView(SVGLogo logo, QWidget* parent) : QWidget(parent), logo_(std::move(logo)) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void SVGLogoView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    logo_.render(painter, size());
}

} // namespace vantle
