#pragma once

#include <QFont>
#include <QString>

namespace vantle {

// The system font at a size in points of the layout (one point = one
// device-independent pixel), with weight, monospaced design and letter spacing.
QFont systemFont(qreal size, QFont::Weight weight = QFont::Normal, bool monospaced = false,
                 qreal tracking = 0);

// A fixed text in lightweight Markdown as rich text (the rest escaped): runs
// between double asterisks bold, runs between backticks as code.
QString boldRunsToHtml(const QString& text);

} // namespace vantle
