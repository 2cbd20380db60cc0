#pragma once

#include <QColor>
#include <QLabel>
#include <QPixmap>
#include <QString>

namespace vantle {

// The interface's symbols, named as the layout names them, drawn from our
// own path texts in a 24 × 24 box. Unknown names draw nothing.
bool hasSymbol(const QString& name);
QPixmap symbolPixmap(const QString& name, qreal side, const QColor& color,
                     qreal devicePixelRatio = 1);

// A label that shows one symbol at a side length and colour.
class SymbolLabel : public QLabel {
    Q_OBJECT
public:
    SymbolLabel(const QString& name, qreal side, const QColor& color, QWidget* parent = nullptr);
    void setSymbol(const QString& name);
    void setColor(const QColor& color);
    QString symbol() const { return name_; }
    QColor color() const { return color_; }

private:
    void redraw();

    QString name_;
    qreal side_;
    QColor color_;
};

} // namespace vantle
