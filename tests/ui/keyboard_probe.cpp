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

#include <QAbstractButton>
#include <QAccessible>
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

#include <algorithm>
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
    view.keepAwakeRefusal = QStringLiteral("logind is not reachable (no bus)");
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
        } else if (line == "keepAwake") {
            // The box, and the line that says why it could not be ticked:
            // whole in view and right under it.
            const auto* box = settings.findChild<QWidget*>("keepAwakeToggle");
            const auto* why = settings.findChild<QLabel*>("keepAwakeProblems");
            const int gap = why->mapTo(&settings, QPoint()).y() -
                            box->mapTo(&settings, QPoint(0, box->height())).y();
            say(QStringLiteral("keepAwake checked=%1 why=%2 seen=%3 beside=%4")
                    .arg(static_cast<const QAbstractButton*>(box)->isChecked() ? 1 : 0)
                    .arg(why->isVisible() ? why->text() : QString())
                    .arg(why->isVisible() && wholeInView(why) ? 1 : 0)
                    .arg(gap >= 0 && gap < box->height() ? 1 : 0));
        } else if (line == "accessible") {
            // What a screen reader is told that it should not be, or misses:
            // "accessible ok" when nothing.
            QStringList faults;
            QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&app);
            const auto roleAmongApplication = [&](QWidget* window) {
                for (int i = 0; root && i < root->childCount(); ++i)
                    if (QAccessibleInterface* each = root->child(i);
                        each && each->object() == window)
                        return int(each->role());
                return -1;
            };
            const struct {
                QWidget* window;
                QAccessible::Role role;
            } windows[] = {{&popover, QAccessible::Window}, {&settings, QAccessible::Dialog}};
            for (const auto& w : windows)
                if (w.window->isVisible() && roleAmongApplication(w.window) != int(w.role))
                    faults << QStringLiteral("%1 role %2")
                                  .arg(w.window->objectName())
                                  .arg(roleAmongApplication(w.window));
            const auto nameOf = [](QObject* object) {
                QAccessibleInterface* each = QAccessible::queryAccessibleInterface(object);
                return each ? each->text(QAccessible::Name) : QString();
            };
            for (const char* button : {"enableButton", "notNowButton"})
                if (auto* found = popover.findChild<QWidget*>(button);
                    !found || !nameOf(found).contains("terminal control"))
                    faults << QStringLiteral("%1 named %2").arg(button, found ? nameOf(found) : "");
            for (const char* value :
                 {"publicKey", "version", "activeSessions", "connectedDevices"}) {
                QWidget* found = settings.findChild<QWidget*>(value);
                QAccessibleInterface* each = QAccessible::queryAccessibleInterface(found);
                const auto labels =
                    each ? each->relations(QAccessible::Label)
                         : QList<QPair<QAccessibleInterface*, QAccessible::Relation>>();
                QAccessibleInterface* parent = each ? each->parent() : nullptr;
                // Its row's label, beside it and read before it (the section
                // that holds it labels it too).
                const bool labelled =
                    parent && std::any_of(labels.begin(), labels.end(), [&](const auto& label) {
                        return label.first->object() &&
                               label.first->object()->parent() == found->parent() &&
                               parent->indexOfChild(label.first) < parent->indexOfChild(each);
                    });
                if (!labelled)
                    faults << QStringLiteral("%1 unlabelled or read first").arg(value);
            }
            for (QWidget* window :
                 {static_cast<QWidget*>(&popover), static_cast<QWidget*>(&settings)})
                for (QWidget* each : window->findChildren<QWidget*>()) {
                    const QString kind = QString::fromLatin1(each->metaObject()->className());
                    if ((kind == "vantle::SymbolLabel" || kind == "vantle::Divider") &&
                        each->accessibleName().isEmpty() && !nameOf(each).isEmpty())
                        faults << QStringLiteral("%1 %2 named %3")
                                      .arg(kind, each->objectName(), nameOf(each));
                }
            say(QStringLiteral("accessible ") + (faults.isEmpty() ? "ok" : faults.join("; ")));
        } else if (line.startsWith("nativeSize ")) {
            // The size a window asks for, in the screen's pixels.
            QWidget* window =
                line.mid(11) == settings.objectName() ? static_cast<QWidget*>(&settings) : &popover;
            const QSize native = window->size() * window->devicePixelRatioF();
            say(QStringLiteral("nativeSize %1 %2 %3")
                    .arg(window->objectName())
                    .arg(native.width())
                    .arg(native.height()));
        } else if (line.startsWith("drawn ")) {
            // Whether what the X server shows of the window is what the
            // window draws, not a blank of the server's.
            QWidget* window =
                line.mid(6) == settings.objectName() ? static_cast<QWidget*>(&settings) : &popover;
            const QImage shown =
                window->screen()->grabWindow(window->winId(), 0, 0, 40, 40).toImage();
            const QImage drawn = window->grab(QRect(0, 0, 40, 40)).toImage();
            say(QStringLiteral("drawn %1 %2")
                    .arg(window->objectName())
                    .arg(!shown.isNull() && !drawn.isNull() &&
                                 shown.pixelColor(shown.width() / 2, shown.height() / 2) ==
                                     drawn.pixelColor(drawn.width() / 2, drawn.height() / 2)
                             ? 1
                             : 0));
        } else if (line == "popoverAlone" || line == "popupAlone") {
            // No request waiting: what opens first is the consent card and the sessions.
            view.setRequests({});
            if (line == "popoverAlone") {
                popover.setStandalone(true);
                popover.showStandalone();
                popover.setFocus(Qt::OtherFocusReason);
            } else {
                popover.setStandalone(false);
                const QRect screen = popover.screen()->geometry();
                popover.toggleAt(QRect(screen.right() - 40, screen.top(), 32, 24));
            }
            shownOnceDrawn(&popover, line == "popoverAlone" ? "popoverAlone" : "popupAlone");
        } else if (line == "sessionsSeen") {
            // Whether the first session row shows in the body, and where the consent card is.
            const auto* body = popover.findChild<QScrollArea*>("popoverBody");
            const auto* row = popover.findChild<QWidget*>("sessionRow");
            const auto* consent = popover.findChild<QWidget*>("consentCard");
            say(QStringLiteral("sessionsSeen row=%1 consent=%2")
                    .arg(row && inBodyView(*body, row) ? 1 : 0)
                    .arg(!consent->isVisible() ? QStringLiteral("hidden")
                         : consent->y() < popover.findChild<QWidget*>("middleSection")->y()
                             ? QStringLiteral("above")
                             : QStringLiteral("below")));
        } else if (line == "notNow") {
            popover.findChild<QAbstractButton*>("notNowButton")->click();
            say(QStringLiteral("notNow"));
        } else if (line == "crossed") {
            emit view.pairingRequestsCrossed();
        } else if (line == "noticeView") {
            // Whether the crossed requests' notice shows in the body.
            const auto* body = popover.findChild<QScrollArea*>("popoverBody");
            const auto* notice = popover.findChild<QWidget*>("crossedNotice");
            say(QStringLiteral("noticeView shown=%1 seen=%2")
                    .arg(popover.crossedNoticeShown() ? 1 : 0)
                    .arg(notice->isVisible() && inBodyView(*body, notice) ? 1 : 0));
        } else if (line.startsWith("askGuessed ")) {
            // One more request, held while many wrong codes came in.
            const QString tag = line.mid(11);
            view.changePairing([&](AgentView::Pairing& pairing) {
                pairing.requests.append({QUuid::createUuid(), "Phone " + tag, tag, false});
            });
        } else if (line.startsWith("cardMark ")) {
            // The mark a card shows under the phone's name, and the name its Approve is read by.
            const QString tag = line.mid(9);
            QString mark = QStringLiteral("none"), approve;
            for (const auto* each : popover.findChildren<PairingApprovalCard*>())
                if (const auto* label = each->findChild<QLabel*>("approvalTag");
                    label && label->text() == "Tag " + tag) {
                    if (const auto* text = each->findChild<QLabel*>("approvalMarkText");
                        text && text->isVisible())
                        mark = text->text();
                    approve = each->findChild<QWidget*>("approveButton")->accessibleName();
                }
            say(QStringLiteral("cardMark %1 %2 | %3").arg(tag, mark, approve));
        } else if (line == "answers") {
            say(QStringLiteral("answers approved=%1 denied=%2")
                    .arg(view.approved.size())
                    .arg(view.denied.size()));
        } else if (line == "quit") {
            app.quit();
        }
    };
    QMetaObject::invokeMethod(
        &app, [] { say(QStringLiteral("ready")); }, Qt::QueuedConnection);
    return app.exec();
}
