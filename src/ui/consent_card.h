#pragma once

#include <QWidget>

namespace vantle {

// Asks for terminal control: what switching it on changes, "Enable" and
// "Not now".
class ConsentCard : public QWidget {
    Q_OBJECT
public:
    explicit ConsentCard(QWidget* parent = nullptr);

signals:
    void enableRequested();
    void dismissed();
};

} // namespace vantle
