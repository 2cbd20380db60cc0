#pragma once

#include "fake_agent_view.h"
#include "runtime/clock.h"

#include "support/coro_test.h"
#include "support/temp_home.h"

#include <QLabel>
#include <QWidget>
#include <gtest/gtest.h>

namespace vantle::test {

// The windows over a view the test sets, in a temporary home: no core, no socket.
class UiTest : public TempHomeTest {
protected:
    using SessionState = AgentView::SessionState;

    template <typename W = QWidget> static W* child(const QWidget& parent, const QString& name) {
        W* found = parent.findChild<W*>(name);
        EXPECT_NE(found, nullptr) << qPrintable(name);
        return found;
    }
    static QString text(const QWidget& parent, const QString& name) {
        const QLabel* label = child<QLabel>(parent, name);
        return label ? label->text() : QString();
    }
    // Visible with its ancestors up to `root` (the root need not be shown).
    static bool shown(const QWidget& root, const QString& name) {
        const QWidget* widget = root.findChild<QWidget*>(name);
        return widget && widget->isVisibleTo(&root);
    }

    ManualClock manualClock;
    FakeAgentView view;
};

} // namespace vantle::test
