#pragma once

#include <QColor>
#include <QWidget>

class QLabel;
class QToolButton;

namespace vantle {

class BrandDot;

// The popover's first row: the mark, "Vantle", the status dot and text, and
// the key toggle that shows or hides the pairing code; under them, when the
// local server cannot listen, the reason.
class PopoverHeader : public QWidget {
    Q_OBJECT
public:
    explicit PopoverHeader(QWidget* parent = nullptr);

    void showStatus(const QString& text, const QColor& dotColor, bool live);
    void showCodeToggle(bool codeShown);
    // A line under the row saying why phones cannot reach us; empty hides it.
    void showProblem(const QString& text);

signals:
    void pairingCodeToggled();

private:
    BrandDot* dot_;
    QLabel* status_;
    QLabel* problem_;
    QToolButton* toggle_;
};

} // namespace vantle
