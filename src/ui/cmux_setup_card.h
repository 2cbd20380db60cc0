#pragma once

#include <QWidget>

namespace vantle {

// Shown while cmux refuses us its socket and no session is known: how to
// allow the access, and a button to the settings.
class CmuxSetupCard : public QWidget {
    Q_OBJECT
public:
    explicit CmuxSetupCard(QWidget* parent = nullptr);

signals:
    void openSettings();
};

} // namespace vantle
