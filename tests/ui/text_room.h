#pragma once

#include <QFontMetrics>
#include <QLayout>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextBoundaryFinder>
#include <QToolButton>

#include <algorithm>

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

// The Forget question in the popover's footer `footer`, and what the row has
// left beside it and the other commands; the widest letter of `name` (a
// letter as the reader sees it, however many characters), the least that one
// more letter of it needs.
struct ForgetRoom {
    QString question;
    int left = 0;
    int widest = 0;
};
inline ForgetRoom forgetRoom(QWidget& footer, const QString& name) {
    if (QLayout* outer = footer.window()->layout())
        outer->activate();
    footer.layout()->activate();
    const auto* yes = footer.findChild<QToolButton*>("confirmForgetButton");
    const auto* cancel = footer.findChild<QToolButton*>("cancelForgetButton");
    const auto* quit = footer.findChild<QToolButton*>("quitButton");
    const QLayout* question = yes->parentWidget()->layout();
    const int used = yes->sizeHint().width() + cancel->sizeHint().width() + question->spacing() +
                     question->contentsMargins().left() + question->contentsMargins().right() +
                     quit->sizeHint().width();
    ForgetRoom room{yes->text(), footer.layout()->contentsRect().width() - used, 0};
    QTextBoundaryFinder letters(QTextBoundaryFinder::Grapheme, name);
    for (qsizetype at = 0, next = 0; (next = letters.toNextBoundary()) > 0; at = next)
        room.widest =
            std::max(room.widest, yes->fontMetrics().horizontalAdvance(name.mid(at, next - at)));
    return room;
}

} // namespace vantle::test
