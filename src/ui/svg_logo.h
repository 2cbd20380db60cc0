#pragma once

#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <optional>
#include <variant>

class QPainter;

namespace vantle {

// A paint of a logo element: one colour, or a linear gradient whose end
// points are unit points of the whole drawing area.
struct LogoPaint {
    struct Linear {
        QList<QColor> colors;
        QPointF start;
        QPointF end;
    };
    std::variant<QColor, Linear> paint;

    static LogoPaint solid(QColor color) { return LogoPaint{color}; }
    static LogoPaint linear(QList<QColor> colors, QPointF start, QPointF end) {
        return LogoPaint{Linear{std::move(colors), start, end}};
    }
};

// A vector drawing in its own coordinate space, (0, 0) top left.
struct SVGLogo {
    struct Element {
        enum class Kind { fill, stroke };
        Kind kind = Kind::fill;
        QString d;
        LogoPaint color;
        bool eoFill = false;               // fill only
        qreal width = 1;                   // stroke only, in viewBox units
        Qt::PenCapStyle cap = Qt::FlatCap; // stroke only

        static Element fill(QString d, LogoPaint color, bool eoFill = false) {
            return Element{Kind::fill, std::move(d), std::move(color), eoFill, 1, Qt::FlatCap};
        }
        static Element stroke(QString d, LogoPaint color, qreal width,
                              Qt::PenCapStyle cap = Qt::FlatCap) {
            return Element{Kind::stroke, std::move(d), std::move(color), false, width, cap};
        }
    };

    QSizeF viewBox;
    QList<Element> elements;

    // Draws the logo fitted into `size` keeping its proportions, centred.
    void render(QPainter& painter, const QSizeF& size) const;
};

// Reads SVG path data (moveto, lineto, H/V, cubic and quadratic curves with
// their smooth forms, arcs, closepath) into a path. Never fails: malformed
// numbers read as 0, and the parse ends where a command consumes nothing.
class SVGPathParser {
public:
    explicit SVGPathParser(QStringView text);

    void parse(QPainterPath& path);
    // One command letter, reading its numbers; false when it read nothing.
    bool apply(QChar command, QPainterPath& path);
    double readNumber();
    void skipSeparators();

    static QPainterPath parsed(const QString& text);
    // The signed angle from u to v, in radians.
    static double vectorAngle(QPointF u, QPointF v);

private:
    void arcTo(QPainterPath& path, double rx, double ry, double angle, bool largeArc, bool sweep,
               QPointF to);

    QList<char32_t> scalars_;
    qsizetype i_ = 0;
    QPointF cur_;
    QPointF start_;
    std::optional<QPointF> lastCubicCtrl_;
    std::optional<QPointF> lastQuadCtrl_;
};

// A widget that draws a logo into whatever size it has.
class SVGLogoView : public QWidget {
    Q_OBJECT
public:
    explicit SVGLogoView(SVGLogo logo, QWidget* parent = nullptr);
    const SVGLogo& logo() const { return logo_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SVGLogo logo_;
};

} // namespace vantle
