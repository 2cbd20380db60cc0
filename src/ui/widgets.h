#pragma once

#include <QCheckBox>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QWidget>

class QBoxLayout;

namespace vantle {

// A rounded rectangle behind its children: a fill and a border drawn inside
// (or, with `centredStroke`, centred on) the edge.
class RoundedBox : public QWidget {
    Q_OBJECT
public:
    RoundedBox(qreal radius, QWidget* parent = nullptr);
    void setColors(const QColor& fill, const QColor& border, qreal borderWidth = 1,
                   bool centredStroke = false);
    QColor fill() const { return fill_; }
    QColor border() const { return border_; }
    qreal radius() const { return radius_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal radius_;
    QColor fill_;
    QColor border_;
    qreal borderWidth_ = 1;
    bool centredStroke_ = false;
};

// A one-line label that cuts its text short with an ellipsis.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A thin line across the width, in `color`, indented from the left.
class Divider : public QWidget {
    Q_OBJECT
public:
    explicit Divider(QWidget* parent = nullptr, int indent = 0);
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int indent_;
    QColor color_;
};

// A check box whose checked indicator carries a tick, so that on and off
// differ by more than colour.
class TickCheckBox : public QCheckBox {
    Q_OBJECT
public:
    using QCheckBox::QCheckBox;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// What a window manager's frame and title take, roughly.
constexpr int kWindowFrameAllowance = 48;

QString cssColor(const QColor& color);
// Style sheet rules for a thin vertical scroll bar with a `handle` coloured
// thumb on a clear track, drawn the same in light and dark.
QString thinScrollBarStyle(const QColor& handle);
// Font and text colour of a label.
void styleLabel(QLabel* label, const QFont& font, const QColor& color);
QLabel* makeLabel(const QString& name, const QString& text, const QFont& font, const QColor& color,
                  QWidget* parent);
QColor withAlpha(QColor color, qreal alpha);

// Makes the application active and brings its first visible, titled window to the front.
void bringSettingsWindowToFront();

// Before a window is first shown: Qt hands the window manager an unset base
// size, scaled, as a negative one (-2 by -2 at 1.5 times), and fluxbox then
// makes the window 65534 by 65534 and draws nothing. A base of 0 by 0 says
// what is meant.
void giveWindowZeroBaseSize(QWidget* window);

} // namespace vantle
