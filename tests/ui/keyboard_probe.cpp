// The popover and the settings window on whatever display the environment
// names, for a test that drives them with real key presses from outside.
// It says on standard output what has the focus (with its place on the screen,
// whether it looks any different for having it, whether all of it is in view
// and on the screen, and what moved it there), when the pending pairing request was answered,
// when a window hid, and on asking what the view was told; it takes commands,
// one a line, on standard input.
#include "fake_agent_view.h"
#include "platform/console_lines.h"
#include "platform/login_item.h"
#include "text_room.h"
#include "ui/agent_settings_view.h"
#include "ui/menu_bar_popover.h"
#include "ui/pairing_approval_card.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <cstdio>
#include <functional>

using namespace vantle;

namespace {

void say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

class HideWatch : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide)
            say(QStringLiteral("hidden %1").arg(watched->objectName()));
        return false;
    }
};

// Every widget taking the focus, with the reason: a window's activation moves
// the focus as well as the keys do, and the test must tell them apart.
class FocusWatch : public QObject {
public:
    explicit FocusWatch(std::function<void(QWidget*, Qt::FocusReason)> taken)
        : taken_(std::move(taken)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn && watched->isWidgetType())
            taken_(static_cast<QWidget*>(watched), static_cast<QFocusEvent*>(event)->reason());
        return false;
    }

private:
    std::function<void(QWidget*, Qt::FocusReason)> taken_;
};

// All of `widget` is on its screen.
bool onScreen(const QWidget* widget) {
    const QScreen* screen = widget->screen();
    return screen &&
           screen->geometry().contains(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()));
}

// All of `widget` shows: no ancestor (a scrolled body) cuts any of it off.
bool wholeInView(const QWidget* widget) {
    QRect shown = widget->rect();
    const QRect whole = shown;
    QPoint offset;
    for (const QWidget* w = widget; !w->isWindow(); w = w->parentWidget()) {
        offset += w->pos();
        shown = shown.intersected(w->parentWidget()->rect().translated(-offset));
    }
    return shown == whole;
}

// All of `widget` inside the popover body's visible part.
bool inBodyView(const QScrollArea& body, const QWidget* widget) {
    const QRect at(widget->mapTo(body.viewport(), QPoint(0, 0)), widget->size());
    return body.viewport()->rect().contains(at);
}

QString reasonName(Qt::FocusReason reason) {
    switch (reason) {
    case Qt::TabFocusReason: return QStringLiteral("tab");
    case Qt::BacktabFocusReason: return QStringLiteral("backtab");
    case Qt::ActiveWindowFocusReason: return QStringLiteral("window");
    default: return QStringLiteral("other");
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    // The desktop's font, as a platform theme would set it.
    if (const qreal points = qEnvironmentVariable("PROBE_DESKTOP_FONT_POINTS").toDouble();
        points > 0) {
        QFont desktop = QApplication::font();
        desktop.setPointSizeF(points);
        QApplication::setFont(desktop);
    }
    test::FakeAgentView view;
    AutostartLoginItem loginItem; // in the test's own home
    AgentSettingsView settings(view, loginItem);
    MenuBarPopover popover(view, [] {});
    popover.setStandalone(true);
    HideWatch hides;
    settings.installEventFilter(&hides);
    popover.installEventFilter(&hides);
    // A phone paired before (the footer offers Forget) and more sessions
    // than a small screen holds.
    view.changePairing(
        [](AgentView::Pairing& pairing) { pairing.pairedDevices = {QUuid::createUuid()}; });
    using State = AgentView::SessionState;
    view.addSessions({State::running, State::waitingForInput, State::paused, State::idle,
                      State::thinking, State::editing});

    const auto addRequest = [&] {
        view.setRequests({{QUuid::createUuid(), "Ana's phone", "p4q7r"}});
    };
    QObject::connect(&view, &AgentView::pairingChanged, &app, [&] {
        say(QStringLiteral("pending %1 paired %2")
                .arg(view.pairing().requests.size())
                .arg(view.approved.size()));
    });

    // How each Tab stop looks without the focus, taken before any has it.
    QHash<QWidget*, QImage> unfocused;
    const auto takeUnfocused = [&](QWidget* window) {
        for (QWidget* w : window->findChildren<QWidget*>())
            if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && !w->hasFocus())
                unfocused.insert(w, w->grab().toImage());
    };
    FocusWatch focusWatch([&](QWidget* now, Qt::FocusReason reason) {
        QPointer<QWidget> focused(now);
        // Drawn with its focus once the event loop has restyled it.
        QMetaObject::invokeMethod(
            &app,
            [&, focused, reason] {
                if (!focused || !focused->hasFocus())
                    return;
                const auto before = unfocused.constFind(focused.data());
                const bool differs =
                    before == unfocused.constEnd() || focused->grab().toImage() != *before;
                const QPoint at = focused->mapToGlobal(QPoint(0, 0));
                say(QStringLiteral("focus %1 %2 y=%3 marked=%4 seen=%5 by=%6 onscreen=%7")
                        .arg(focused->window()->objectName(),
                             focused->objectName().isEmpty()
                                 ? QString::fromLatin1(focused->metaObject()->className())
                                 : focused->objectName())
                        .arg(at.y())
                        .arg(differs ? 1 : 0)
                        .arg(wholeInView(focused) ? 1 : 0)
                        .arg(reasonName(reason))
                        .arg(onScreen(focused) ? 1 : 0));
            },
            Qt::QueuedConnection);
    });
    app.installEventFilter(&focusWatch);

    // Said once the window is drawn, with how its stops look unfocused.
    const auto shownOnceDrawn = [&](QWidget* window, const char* name) {
        QMetaObject::invokeMethod(
            &app,
            [&, window, name] {
                takeUnfocused(window);
                say(QStringLiteral("shown %1").arg(QLatin1String(name)));
            },
            Qt::QueuedConnection);
    };
    ConsoleLines commands(0);
    commands.onLine = [&](const QString& line) {
        if (line == "popover") {
            addRequest();
            popover.setStandalone(true);
            popover.showStandalone();
            popover.setFocus(Qt::OtherFocusReason);
            shownOnceDrawn(&popover, "popover");
        } else if (line == "popoverAgain") {
            // Opened again with the requests as they are.
            popover.showStandalone();
            popover.setFocus(Qt::OtherFocusReason);
            shownOnceDrawn(&popover, "popoverAgain");
        } else if (line.startsWith("ask ")) {
            // One more request, after those waiting.
            const QString tag = line.mid(4);
            view.changePairing([&](AgentView::Pairing& pairing) {
                pairing.requests.append({QUuid::createUuid(), "Phone " + tag, tag});
            });
        } else if (line == "cardView" || line.startsWith("cardView ")) {
            // Whether the tag and the phone's name of a card show in the body:
            // the card with that tag, else the one holding the focus.
            const QString tag = line.mid(9);
            const auto* body = popover.findChild<QScrollArea*>("popoverBody");
            const PairingApprovalCard* card = nullptr;
            for (const auto* each : popover.findChildren<PairingApprovalCard*>()) {
                const auto* label = each->findChild<QLabel*>("approvalTag");
                if (tag.isEmpty() ? each->isAncestorOf(QApplication::focusWidget())
                                  : label && label->text() == "Tag " + tag)
                    card = each;
            }
            if (!card) {
                say(QStringLiteral("cardView none"));
                return;
            }
            const auto* label = card->findChild<QLabel*>("approvalTag");
            say(QStringLiteral("cardView %1 tag=%2 name=%3")
                    .arg(label->text().mid(4))
                    .arg(inBodyView(*body, label) ? 1 : 0)
                    .arg(inBodyView(*body, card->findChild<QWidget*>("approvalName")) ? 1 : 0));
        } else if (line == "popup") {
            // As the tray icon opens it, from the icon's place at the top right.
            popover.setStandalone(false);
            const QRect screen = popover.screen()->geometry();
            popover.toggleAt(QRect(screen.right() - 40, screen.top(), 32, 24));
            shownOnceDrawn(&popover, "popup");
        } else if (line == "popoverState") {
            say(QStringLiteral("popoverState confirmForget=%1 code=%2")
                    .arg(popover.confirmForget() ? 1 : 0)
                    .arg(popover.showPairingCode() ? 1 : 0));
        } else if (line == "settingsGeometry") {
            const QRect frame = settings.frameGeometry();
            const QRect screen = settings.screen()->geometry();
            say(QStringLiteral("settingsGeometry onscreen=%1").arg(screen.contains(frame) ? 1 : 0));
        } else if (line == "placeholder") {
            // Whether the password field's placeholder shows whole as laid out now.
            const auto* field = settings.findChild<QLineEdit*>("cmuxPassword");
            say(QStringLiteral("placeholder whole=%1 room=%2 needed=%3")
                    .arg(test::placeholderWhole(*field) ? 1 : 0)
                    .arg(test::lineEditTextWidth(*field))
                    .arg(field->fontMetrics().horizontalAdvance(field->placeholderText())));
        } else if (line == "forget") {
            // The Forget question about a phone with a long name, and the
            // room the footer has left beside it.
            const QString name =
                QStringLiteral("Ana's phone, the one in the blue case with the cracked screen!!");
            view.changePairing([&](AgentView::Pairing& pairing) {
                pairing.pairedDevices = {QUuid::createUuid()};
                pairing.pairedNames = {name};
            });
            popover.setStandalone(true);
            popover.showStandalone();
            if (!popover.confirmForget())
                popover.findChild<QToolButton*>("forgetButton")->click();
            const test::ForgetRoom room =
                test::forgetRoom(*popover.findChild<QWidget*>("footer"), name);
            say(QStringLiteral("forget left=%1 widest=%2 %3")
                    .arg(room.left)
                    .arg(room.widest)
                    .arg(room.question));
        } else if (line == "settings") {
            settings.show();
            settings.raise();
            settings.activateWindow();
            shownOnceDrawn(&settings, "settings");
        } else if (line == "selection") {
            auto* id = settings.findChild<QLabel*>("deviceID");
            say(QStringLiteral("selection %1").arg(id ? id->selectedText() : QString()));
        } else if (line == "scroll") {
            const auto* body = popover.findChild<QScrollArea*>("popoverBody");
            say(QStringLiteral("scroll %1 of %2")
                    .arg(body->verticalScrollBar()->value())
                    .arg(body->verticalScrollBar()->maximum()));
        } else if (line == "state") {
            say(QStringLiteral("state quits=%1 revokes=%2 passwords=%3 revokeAsked=%4")
                    .arg(view.quits)
                    .arg(view.revokes)
                    .arg(view.passwordWrites.join(u','))
                    .arg(settings.revokeAsked() ? 1 : 0));
        } else if (line == "quit") {
            app.quit();
        }
    };
    QMetaObject::invokeMethod(
        &app, [] { say(QStringLiteral("ready")); }, Qt::QueuedConnection);
    return app.exec();
}
