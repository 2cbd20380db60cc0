#pragma once

#include "platform/display_probe.h"

#include <QStringList>

namespace vantle {

// Answers as told: for tests of what the answers lead to.
class ScriptedDisplayProbe final : public DisplayProbe {
public:
    bool xServerAnswers(const QString& display) override { return xAnswers.contains(display); }
    bool waylandAccepts(const QString& name) override { return waylandAnswers.contains(name); }
    QStringList xAnswers;
    QStringList waylandAnswers;
};

} // namespace vantle
