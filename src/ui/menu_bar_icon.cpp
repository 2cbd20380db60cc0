#include "ui/menu_bar_icon.h"

#include "app/agent_core.h"
#include "ui/fonts.h"
#include "ui/menu_bar_logo.h"
#include "ui/menu_bar_popover.h"
#include "ui/palette.h"
#include "ui/sessions_observer.h"
#include "ui/symbols.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSystemTrayIcon>

namespace vantle {

namespace {

// The tray's own colour is unknown; the label follows the appearance.
QColor templateTint() {
    return AppearanceState::shared().current() == Appearance::dark ? QColor(Qt::white)
                                                                   : QColor(Qt::black);
}

class Dot : public QWidget {
public:
    explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(6, 6); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(templateTint(), 0.55));
        painter.drawEllipse(rect());
    }
};

} // namespace

MenuBarIcon::MenuBarIcon(AgentCore& core, MenuBarPopover& popover, QObject* parent)
    : QObject(parent), core_(core), popover_(popover), tray_(new QSystemTrayIcon(this)),
      label_(new QWidget) {
    AppearanceState::shared().followDesktop();
    label_->setObjectName("menuBarLabel");
    label_->setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(label_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    auto* logo = new QLabel(label_);
    logo->setObjectName("logo");
    row->addWidget(logo);
    count_ =
        makeLabel("count", QString(), systemFont(11, QFont::Medium, true), templateTint(), label_);
    row->addWidget(count_);
    dot_ = new Dot(label_);
    dot_->setObjectName("pairingDot");
    row->addWidget(dot_);

    connect(&core_, &AgentCore::changed, this, [this](AgentCore::Field field) {
        if (field == AgentCore::Field::pendingPairings)
            refresh();
    });
    connect(new SessionsObserver(core_.sessionRegistry(), this), &SessionsObserver::changed, this,
            &MenuBarIcon::refresh);
    connect(&AppearanceState::shared(), &AppearanceState::changed, this, &MenuBarIcon::refresh);
    connect(tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason) { popover_.toggleAt(tray_->geometry()); });
    refresh();
}

MenuBarIcon::~MenuBarIcon() {
    delete label_;
}

void MenuBarIcon::show() {
    tray_->show();
}

QPixmap MenuBarIcon::pixmap() const {
    label_->adjustSize();
    QPixmap picture(label_->size() * 2);
    picture.setDevicePixelRatio(2);
    picture.fill(Qt::transparent);
    label_->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    return picture;
}

void MenuBarIcon::refresh() {
    auto* logo = label_->findChild<QLabel*>("logo");
    const QPixmap image = menuBarLogoImage(templateTint(), 18, 2);
    logo->setPixmap(!image.isNull() ? image
                                    : symbolPixmap("chevron.left.forwardslash.chevron.right", 16,
                                                   templateTint(), 2));
    styleLabel(count_, count_->font(), templateTint());
    const qint64 active = core_.activeSessionCount();
    count_->setText(QString::number(active));
    count_->setVisible(active >= 1);
    dot_->setVisible(!core_.pendingPairings().isEmpty());
    tray_->setIcon(QIcon(pixmap()));
    tray_->setToolTip(active >= 1 ? QStringLiteral("Vantle — %1").arg(active)
                                  : QStringLiteral("Vantle"));
}

} // namespace vantle
