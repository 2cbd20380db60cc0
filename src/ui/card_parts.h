#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include <optional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;
class QWidget;

namespace vantle {

// Pieces the popover's cards are built from.

// A label whose fixed text has bold runs (**like this**), wrapped.
QLabel* markupLabel(const QString& name, const QString& text, const QFont& font,
                    const QColor& color, QWidget* parent);
QLabel* wrappedLabel(const QString& name, const QString& text, const QFont& font,
                     const QColor& color, QWidget* parent);
// An icon and a text side by side, the icon on the text's first line.
QWidget* iconLine(const QString& name, const QString& symbol, const QString& text,
                  const QFont& font, const QColor& color, const QColor& iconColor, QWidget* parent);
// A card's first row: symbol, 13-point semibold title, then space.
QHBoxLayout* cardTitleRow(const QString& name, const QString& symbol, const QColor& symbolColor,
                          const QString& title, QWidget* card);

// A button without a bezel; with the keyboard focus it shows a ring.
QToolButton* plainButton(const QString& name, QWidget* parent);
QPushButton* filledButton(const QString& name, const QString& text, const QFont& font,
                          const QColor& fill, const QColor& textColor, QWidget* parent);
QPushButton* borderedButton(const QString& name, const QString& text, const QFont& font,
                            QWidget* parent);

// The focus ring of the popover's own buttons, as a style sheet rule for `selector`.
QString focusRingRule(const QString& selector);

// The accent of filled buttons, the ring of the focused control, and the
// caution colour of the cmux card.
QColor accentColor();
QColor focusRingColor();
QColor cautionColor();

// `card` inside a widget named `name` with the given outer padding: the card
// stands that far in from the popover's sides.
void padCard(QWidget* outer, QWidget* card, int horizontal, int vertical);

} // namespace vantle
