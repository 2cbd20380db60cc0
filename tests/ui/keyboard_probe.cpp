// The popover and the settings window on whatever display the environment
// names, for a test that drives them with real key presses from outside.
// It says on standard output what has the focus (with its place on the screen
// and whether it looks any different for having it), when the pending
// pairing request was answered, and when the settings window closed; it takes
// commands, one a line, on standard input.
#include "app/agent_core.h"
#include "app/agent_core_test_access.h"
#include "link/pairing_store.h"
#include "link/pairing_tag.h"
#include "platform/console_lines.h"
#include "platform/login_item.h"
#include "platform/secret_store.h"
#include "services/terminal_control_installers.h"
#include "ui/agent_controls.h"
#include "ui/agent_settings_view.h"
#include "ui/menu_bar_popover.h"

#include "support/scripted_sources.h"

#include <QApplication>
#include <QHash>
#include <QLabel>
#include <QPointer>

#include <cstdio>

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

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    test::ScriptedSources scripts;
    AgentCore::Options options;
    options.discoverySources = scripts.sources();
    options.localPort = 0;
    options.advertiser = [] { return std::make_unique<SilentServiceAdvertiser>(); };
    options.secrets = std::make_shared<MemorySecretStore>();
    options.installers = std::make_shared<NullTerminalControlInstallers>();
    AgentCore core(options);
    AgentCoreTestAccess inside(core);
    CoreAgentControls controls(core);
    AutostartLoginItem loginItem; // in the test's own home
    AgentSettingsView settings(core, controls, loginItem);
    MenuBarPopover popover(core, controls, [] {}, [] {});
    popover.setStandalone(true);
    HideWatch hides;
    settings.installEventFilter(&hides);

    const auto addRequest = [&] {
        const QByteArray key(32, 'p');
        inside.pendingPairings.set({PendingPairing{QUuid::createUuid(), QUuid::createUuid(),
                                                 QUuid::createUuid(), "Ana's phone", key,
                                                 pairingTag(key), QDateTime()}});
    };
    QObject::connect(&core, &AgentCore::changed, &app, [&](AgentCore::Field field) {
        if (field == AgentCore::Field::pendingPairings)
            say(QStringLiteral("pending %1 paired %2")
                    .arg(inside.pendingPairings().size())
                    .arg(inside.pairingStore().pairedDevices.size()));
    });

    // How each Tab stop looks without the focus, taken before any has it.
    QHash<QWidget*, QImage> unfocused;
    const auto takeUnfocused = [&](QWidget* window) {
        for (QWidget* w : window->findChildren<QWidget*>())
            if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && !w->hasFocus())
                unfocused.insert(w, w->grab().toImage());
    };
    QObject::connect(&app, &QApplication::focusChanged, &app, [&](QWidget*, QWidget* now) {
        if (!now)
            return;
        QPointer<QWidget> focused(now);
        // Drawn with its focus once the event loop has restyled it.
        QMetaObject::invokeMethod(
            &app,
            [&, focused] {
                if (!focused || !focused->hasFocus())
                    return;
                const auto before = unfocused.constFind(focused.data());
                const bool differs = before == unfocused.constEnd() ||
                                     focused->grab().toImage() != *before;
                const QPoint at = focused->mapToGlobal(QPoint(0, 0));
                say(QStringLiteral("focus %1 %2 y=%3 marked=%4")
                        .arg(focused->window()->objectName(),
                             focused->objectName().isEmpty()
                                 ? QString::fromLatin1(focused->metaObject()->className())
                                 : focused->objectName())
                        .arg(at.y())
                        .arg(differs ? 1 : 0));
            },
            Qt::QueuedConnection);
    });

    ConsoleLines commands(0);
    commands.onLine = [&](const QString& line) {
        if (line == "popover") {
            addRequest();
            popover.showStandalone();
            popover.setFocus(Qt::OtherFocusReason);
            QMetaObject::invokeMethod(
                &app,
                [&] {
                    takeUnfocused(&popover);
                    say(QStringLiteral("shown popover"));
                },
                Qt::QueuedConnection);
        } else if (line == "settings") {
            settings.show();
            settings.raise();
            settings.activateWindow();
            QMetaObject::invokeMethod(
                &app,
                [&] {
                    takeUnfocused(&settings);
                    say(QStringLiteral("shown settings"));
                },
                Qt::QueuedConnection);
        } else if (line == "selection") {
            auto* id = settings.findChild<QLabel*>("deviceID");
            say(QStringLiteral("selection %1").arg(id ? id->selectedText() : QString()));
        } else if (line == "quit") {
            app.quit();
        }
    };
    QObject::connect(&core, &AgentCore::changed, &app, [&](AgentCore::Field field) {
        static bool said = false;
        if (field == AgentCore::Field::isRunning && inside.isRunning() && !said) {
            said = true;
            say(QStringLiteral("ready"));
        }
    });
    return app.exec();
}
