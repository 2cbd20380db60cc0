#pragma once

#include <QFont>
#include <QString>

namespace vantle {

// The system font at a size in points of the layout (one point = one
// device-independent pixel), with weight, monospaced design and letter spacing.
QFont systemFont(qreal size, QFont::Weight weight = QFont::Normal, bool monospaced = false,
                 qreal tracking = 0);

// A fixed text whose runs between double asterisks are bold, as rich text
// (the rest escaped).
QString boldRunsToHtml(const QString& text);

} // namespace vantle
