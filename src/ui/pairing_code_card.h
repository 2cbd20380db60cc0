#pragma once

#include <QWidget>

class QLabel;

namespace vantle {

// The code a phone pairs with, under this computer's name, with a line of
// instructions. It has no controls of its own.
class PairingCodeCard : public QWidget {
    Q_OBJECT
public:
    explicit PairingCodeCard(QWidget* parent = nullptr);

    // The machine's name as the phone will show it, and the code.
    void showCode(const QString& machineName, const QString& code);

private:
    QLabel* machineName_;
    QLabel* code_;
};

} // namespace vantle
