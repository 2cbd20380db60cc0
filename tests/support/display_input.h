#pragma once

#include "support/x_input_holder.h"

#include <QProcess>
#include <QString>
#include <gtest/gtest.h>

#include <initializer_list>

namespace vantle::test {

// Passes when nothing but the `own` processes' windows holds the input of
// `display`; fails with what does, before a click or key press that would
// go to it.
inline ::testing::AssertionResult inputIsFree(const QString& display,
                                              std::initializer_list<const QProcess*> own) {
    std::vector<long> pids;
    for (const QProcess* process : own)
        if (process->state() != QProcess::NotRunning)
            pids.push_back(static_cast<long>(process->processId()));
    const std::string held = foreignInputHolder(display.toStdString(), pids);
    if (held.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "another program holds the input of " << display.toStdString() << ": " << held;
}

} // namespace vantle::test
