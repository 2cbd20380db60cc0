#include "ui/accessibility.h"

#include "ui/symbols.h"
#include "ui/widgets.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QHash>
#include <QMetaObject>
#include <QWindow>

namespace vantle {

namespace {

// The application and its windows. Qt's own leaves popups out, so the
// popover opened from the tray would not be found from the application.
class ApplicationAccessible final : public QAccessibleObject {
public:
    ApplicationAccessible() : QAccessibleObject(qApp) {}

    QWindow* window() const override { return nullptr; }
    int childCount() const override { return int(windows().size()); }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child ? int(windows().indexOf(child->object())) : -1;
    }
    QAccessibleInterface* parent() const override { return nullptr; }
    QAccessibleInterface* child(int index) const override {
        const QObjectList all = windows();
        return index >= 0 && index < all.size() ? QAccessible::queryAccessibleInterface(all[index])
                                                : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        const QWindow* focused = QGuiApplication::focusWindow();
        return focused ? focused->accessibleRoot() : nullptr;
    }
    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name: return QGuiApplication::applicationName();
        case QAccessible::Description: return QGuiApplication::applicationFilePath();
        default: return {};
        }
    }
    QAccessible::Role role() const override { return QAccessible::Application; }
    QAccessible::State state() const override { return {}; }

private:
    static QObjectList windows() {
        QObjectList list;
        for (QWindow* window : QGuiApplication::topLevelWindows())
            if (window->type() != Qt::Desktop)
                if (QAccessibleInterface* root = window->accessibleRoot(); root && root->object())
                    list.append(root->object());
        return list;
    }
};

// A top-level widget with the role it plays.
class WindowAccessible final : public QAccessibleWidget {
public:
    WindowAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}
};

// An image or a line that only decorates: no name, whatever section holds it.
class DecorativeAccessible final : public QAccessibleWidget {
public:
    DecorativeAccessible(QWidget* widget, QAccessible::Role role)
        : QAccessibleWidget(widget, role) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name)
            return widget()->accessibleName();
        if (t == QAccessible::Description)
            return widget()->accessibleDescription();
        return {};
    }
};

// The role each window's class plays, by class name: what the factory is given.
QHash<QString, QAccessible::Role>& windowRoles() {
    static QHash<QString, QAccessible::Role> roles;
    return roles;
}

QAccessibleInterface* accessibleFor(const QString& key, QObject* object) {
    if (object == qApp && key == QLatin1String("QApplication"))
        return new ApplicationAccessible;
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    if (const auto role = windowRoles().constFind(key); role != windowRoles().cend())
        return new WindowAccessible(widget, *role);
    // A symbol beside words that say it, or alone on a button that is named.
    if (key == QLatin1String(SymbolLabel::staticMetaObject.className()))
        return new DecorativeAccessible(widget, QAccessible::Graphic);
    if (key == QLatin1String(Divider::staticMetaObject.className()))
        return new DecorativeAccessible(widget, QAccessible::Separator);
    return nullptr;
}

} // namespace

void installAccessibleRoles() {
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFor);
        return true;
    }();
    (void)installed;
}

void playAccessibleRole(const QMetaObject& window, QAccessible::Role role) {
    windowRoles().insert(QString::fromLatin1(window.className()), role);
    installAccessibleRoles();
}

} // namespace vantle
