#include "ui/fonts.h"

#include <QFontDatabase>

namespace vantle {

QFont systemFont(qreal size, QFont::Weight weight, bool monospaced, qreal tracking) {
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                            : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Qt's points are 1/72 inch at 96 dpi logical; the layout's points are pixels.
    font.setPointSizeF(size * 72.0 / 96.0);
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
