#pragma once

#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>

namespace vantle::test {

// The width a line edit draws its text and placeholder in, found as the field
// finds it when it paints: the style's contents rectangle less the text
// margins and the two pixels it keeps on either side.
inline int lineEditTextWidth(const QLineEdit& field) {
    QStyleOptionFrame option;
    option.initFrom(&field);
    option.rect = field.contentsRect();
    option.lineWidth =
        field.hasFrame() ? field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &field)
                         : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    const QRect contents =
        field.style()->subElementRect(QStyle::SE_LineEditContents, &option, &field);
    constexpr int kHorizontalMargin = 2;
    return contents.marginsRemoved(field.textMargins()).width() - 2 * kHorizontalMargin;
}

// Whether the placeholder shows whole, as the field would cut it.
inline bool placeholderWhole(const QLineEdit& field) {
    const QFontMetrics metrics(field.font());
    return metrics.elidedText(field.placeholderText(), Qt::ElideRight, lineEditTextWidth(field)) ==
           field.placeholderText();
}

} // namespace vantle::test
