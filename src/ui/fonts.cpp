#include "ui/fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>

#include <algorithm>

namespace vantle {

namespace {

// The layout's body size, and Qt's points per layout point (1/72 inch at 96 dpi logical).
constexpr qreal kBodySize = 13;
constexpr qreal kPointsPerPixel = 72.0 / 96.0;

} // namespace

qreal desktopFontScale() {
    // The application's font is the desktop's (the platform theme sets it)
    // unless something changed it since.
    const QFont desktop = QGuiApplication::font();
    const qreal points =
        desktop.pointSizeF() > 0 ? desktop.pointSizeF() : desktop.pixelSize() * kPointsPerPixel;
    return std::max<qreal>(1.0, points / (kBodySize * kPointsPerPixel));
}

QFont systemFont(qreal size, QFont::Weight weight, bool monospaced, qreal tracking) {
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                            : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // In points, so that the text follows the screen's font resolution as well.
    font.setPointSizeF(size * kPointsPerPixel * desktopFontScale());
    font.setWeight(weight);
    if (tracking != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return font;
}

QString boldRunsToHtml(const QString& text) {
    QString html;
    bool bold = false;
    bool code = false;
    qsizetype from = 0;
    for (;;) {
        const qsizetype star = text.indexOf(QLatin1String("**"), from);
        const qsizetype tick = text.indexOf(u'`', from);
        qsizetype marker = star;
        if (tick >= 0 && (star < 0 || tick < star))
            marker = tick;
        const qsizetype end = marker < 0 ? text.size() : marker;
        html += text.mid(from, end - from).toHtmlEscaped();
        if (marker < 0)
            break;
        if (marker == tick) {
            html += code ? QLatin1String("</code>") : QLatin1String("<code>");
            code = !code;
            from = marker + 1;
        } else {
            html += bold ? QLatin1String("</b>") : QLatin1String("<b>");
            bold = !bold;
            from = marker + 2;
        }
    }
    if (code)
        html += QLatin1String("</code>");
    if (bold)
        html += QLatin1String("</b>");
    return html;
}

} // namespace vantle
