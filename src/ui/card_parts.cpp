#include "ui/card_parts.h"

#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/symbols.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdlib>

namespace vantle {

QLabel* markupLabel(const QString& name, const QString& text, const QFont& font,
                    const QColor& color, QWidget* parent) {
    QLabel* label = makeLabel(name, boldRunsToHtml(text), font, color, parent);
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    return label;
}

QLabel* wrappedLabel(const QString& name, const QString& text, const QFont& font,
                     const QColor& color, QWidget* parent) {
    QLabel* label = makeLabel(name, text, font, color, parent);
    label->setWordWrap(true);
    return label;
}

QWidget* iconLine(const QString& name, const QString& symbol, const QString& text,
                  const QFont& font, const QColor& color, const QColor& iconColor,
                  QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setObjectName(name);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* icon = new SymbolLabel(symbol, font.pointSizeF() * 96.0 / 72.0 + 1, iconColor, line);
    icon->setObjectName(name + "Icon");
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(markupLabel(name + "Text", text, font, color, line), 1);
    return line;
}

QHBoxLayout* cardTitleRow(const QString& name, const QString& symbol, const QColor& symbolColor,
                          const QString& title, QWidget* card) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* icon = new SymbolLabel(symbol, 15, symbolColor, card);
    icon->setObjectName(name + "Icon");
    row->addWidget(icon);
    row->addWidget(
        makeLabel(name + "Title", title, systemFont(13, QFont::DemiBold), Palette::text(), card));
    row->addStretch(1);
    return row;
}

QString focusRingRule(const QString& selector) {
    return QStringLiteral("%1:focus{outline:none;border:2px solid %2;border-radius:5px;}")
        .arg(selector, cssColor(focusRingColor()));
}

QToolButton* plainButton(const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    // Reached by Tab, not taken by a click: the ring shows for the keyboard only.
    button->setFocusPolicy(Qt::TabFocus);
    // The border is always there (transparent) so that the focus ring does
    // not change the button's size.
    button->setStyleSheet(QStringLiteral("QToolButton{border:2px solid transparent;"
                                         "border-radius:5px;background:transparent;}"
                                         "QToolButton::menu-indicator{image:none;width:0;}") +
                          focusRingRule(QStringLiteral("QToolButton")));
    return button;
}

namespace {
// A ring that stands out from the button's own fill.
QColor focusRingOn(const QColor& fill) {
    const QColor accent = focusRingColor();
    const auto distance = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
               std::abs(a.blue() - b.blue());
    };
    return distance(fill, accent) > 150 ? accent : Palette::text();
}
} // namespace

QPushButton* filledButton(const QString& name, const QString& text, const QFont& font,
                          const QColor& fill, const QColor& textColor, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFont(font);
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::TabFocus);
    button->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:%2;border:2px solid %1;"
                                         "border-radius:5px;padding:3px 10px;}"
                                         "QPushButton:pressed{background:%3;}"
                                         "QPushButton:focus{border-color:%4;}")
                              .arg(cssColor(fill), cssColor(textColor), cssColor(fill.darker(115)),
                                   cssColor(focusRingOn(fill))));
    return button;
}

QPushButton* borderedButton(const QString& name, const QString& text, const QFont& font,
                            QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFont(font);
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::TabFocus);
    button->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:%2;border:1px solid %3;"
                                         "border-radius:5px;padding:4px 10px;}"
                                         "QPushButton:focus{border:2px solid %4;padding:3px 9px;}")
                              .arg(cssColor(withAlpha(Palette::text(), 0.06)),
                                   cssColor(Palette::text()), cssColor(Palette::hairline()),
                                   cssColor(focusRingColor())));
    return button;
}

QColor accentColor() {
    // Deep enough that white text on it reads (4.5:1).
    return colorFromHex(u"#2563EB");
}

QColor focusRingColor() {
    // Stands out (3:1) from every surface of the appearance.
    static const DynamicColor color = dynamicColor("#60A5FA", "#2563EB");
    return color.current();
}

QColor cautionColor() {
    // The light one is deeper: the sign stands out from its tinted card.
    static const DynamicColor color = dynamicColor("#FF9F0A", "#B86B00");
    return color.current();
}

void padCard(QWidget* outer, QWidget* card, int horizontal, int vertical) {
    auto* layout = new QVBoxLayout(outer);
    layout->setContentsMargins(horizontal, vertical, horizontal, vertical);
    layout->setSpacing(0);
    card->setParent(outer);
    layout->addWidget(card);
}

} // namespace vantle
