#pragma once

#include <QObject>
#include <QPixmap>

class QLabel;
class QSystemTrayIcon;
class QWidget;

namespace vantle {

class AgentView;
class MenuBarPopover;

// "1 session", "6 sessions": the tray's tooltip count.
QString sessionCountText(qint64 count);

// The tray icon. Its label holds the logo, the number of sessions that have
// not exited (from 1) and a dot while a phone asks to pair; its picture draws
// them in a square: the mark on a tile, the count as a badge over it.
class MenuBarIcon : public QObject {
    Q_OBJECT
public:
    // The tray picture's side in pixels; the tray scales it to its slot.
    static constexpr int kPictureSide = 64;

    MenuBarIcon(AgentView& view, MenuBarPopover& popover, QObject* parent = nullptr);
    ~MenuBarIcon() override;

    void show();
    // Opens the popover by the icon unless it is open.
    void openPopover();
    // The label as laid out, its parts named "logo", "count" and "pairingDot".
    QWidget* label() const { return label_; }
    QPixmap pixmap() const;
    QString toolTip() const;

private:
    void refresh();

    AgentView& view_;
    MenuBarPopover& popover_;
    QSystemTrayIcon* tray_;
    QWidget* label_;
    QLabel* count_;
    QWidget* dot_;
};

} // namespace vantle
