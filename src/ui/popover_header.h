#pragma once

#include <QColor>
#include <QWidget>

class QLabel;
class QToolButton;

namespace vantle {

class BrandDot;

// The popover's first row: the mark, "Vantle", the status dot and text, and
// the key toggle that shows or hides the pairing code.
class PopoverHeader : public QWidget {
    Q_OBJECT
public:
    explicit PopoverHeader(QWidget* parent = nullptr);

    void showStatus(const QString& text, const QColor& dotColor, bool live);
    void showCodeToggle(bool codeShown);

signals:
    void pairingCodeToggled();

private:
    BrandDot* dot_;
    QLabel* status_;
    QToolButton* toggle_;
};

} // namespace vantle
