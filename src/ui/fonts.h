#pragma once

#include <QFont>
#include <QString>

namespace vantle {

// How much larger than drawn the desktop's font asks the text to be: the
// layout's body text (13) is never smaller than the desktop's own font, and
// every other size keeps its proportion to it. At least 1.
qreal desktopFontScale();

// The system font at a size in points of the layout (one point = one
// device-independent pixel at the desktop's font size), with weight,
// monospaced design and letter spacing.
QFont systemFont(qreal size, QFont::Weight weight = QFont::Normal, bool monospaced = false,
                 qreal tracking = 0);

// A fixed text in lightweight Markdown as rich text (the rest escaped): runs
// between double asterisks bold, runs between backticks as code.
QString boldRunsToHtml(const QString& text);

} // namespace vantle
