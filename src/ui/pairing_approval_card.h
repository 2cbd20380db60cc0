#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

class QPushButton;

namespace vantle {

// Asks whether a phone that wants to pair may: the tag of its request, its name,
// "Deny" and "Approve", each button named for a screen reader with the phone
// it answers. It fades in when it first comes on screen; its ring pulses.
class PairingApprovalCard : public QWidget {
    Q_OBJECT
public:
    // `mark`: where a request held for a reason asked from, said under the
    // name; empty for none.
    PairingApprovalCard(const QString& name, const QString& tag, const QString& mark,
                        std::function<void()> onApprove, std::function<void()> onDeny,
                        const QColor& brand, QWidget* parent = nullptr);

    // The button Return presses: "Deny", so a stray Return never lets a phone in.
    QPushButton* defaultButton() const { return deny_; }
    // What must be in view for an answer to be made knowingly, in the card's
    // coordinates: from the tag (the title when there is none) with the
    // phone's name down to the buttons.
    QRect answerArea() const;
    // What tells the phone apart, in the card's coordinates: its tag (the
    // title when there is none) down to its name.
    QRect identityArea() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPushButton* deny_;
    QWidget* firstRead_ = nullptr;
    QWidget* name_ = nullptr;
};

} // namespace vantle
