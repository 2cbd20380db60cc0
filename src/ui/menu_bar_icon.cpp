#include "ui/menu_bar_icon.h"

#include "app/agent_view.h"
#include "ui/fonts.h"
#include "ui/menu_bar_logo.h"
#include "ui/menu_bar_popover.h"
#include "ui/palette.h"
#include "ui/symbols.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSystemTrayIcon>

namespace vantle {

namespace {

// The tray's panel may be light or dark, whatever the app's own appearance:
// the mark sits on a dark tile with a light rim, which reads on either.
const QColor kTrayTileFill = colorFromHex(u"#1D1B19");
const QColor kTrayMarkColor = colorFromHex(u"#ECE6DA");

class PairingRequestDot : public QWidget {
public:
    explicit PairingRequestDot(QWidget* parent) : QWidget(parent) { setFixedSize(6, 6); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::attention());
        painter.drawEllipse(rect());
    }
};

} // namespace

MenuBarIcon::MenuBarIcon(AgentView& view, MenuBarPopover& popover, QObject* parent)
    : QObject(parent), view_(view), popover_(popover), tray_(new QSystemTrayIcon(this)),
      label_(new QWidget) {
    label_->setObjectName("menuBarLabel");
    label_->setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(label_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    auto* logo = new QLabel(label_);
    logo->setObjectName("logo");
    row->addWidget(logo);
    count_ =
        makeLabel("count", QString(), systemFont(11, QFont::Medium, true), kTrayMarkColor, label_);
    row->addWidget(count_);
    dot_ = new PairingRequestDot(label_);
    dot_->setObjectName("pairingDot");
    row->addWidget(dot_);

    connect(&view_, &AgentView::pairingChanged, this, &MenuBarIcon::refresh);
    connect(&view_, &AgentView::sessionsChanged, this, &MenuBarIcon::refresh);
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

void MenuBarIcon::openPopover() {
    if (!popover_.isVisible())
        popover_.toggleAt(tray_->geometry());
}

QPixmap MenuBarIcon::pixmap() const {
    // Square, as the tray's slot is: a wide picture would be shrunk to fit it.
    const qreal side = kPictureSide;
    QPixmap picture(kPictureSide, kPictureSide);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF tile(2, 2, side - 4, side - 4);
    painter.setPen(QPen(QColor(255, 255, 255, 150), 3));
    painter.setBrush(kTrayTileFill);
    painter.drawRoundedRect(tile, side * 0.24, side * 0.24);

    const bool counted = count_->isVisibleTo(label_);
    const qreal markSide = side * (counted ? 0.5 : 0.62);
    const QPointF markAt = counted ? QPointF(side * 0.12, side * 0.12)
                                   : QPointF((side - markSide) / 2, (side - markSide) / 2);
    const QPixmap mark = menuBarLogoImage(kTrayMarkColor, markSide, 1);
    painter.drawPixmap(QRectF(markAt, QSizeF(markSide, markSide)),
                       !mark.isNull() ? mark
                                      : symbolPixmap("chevron.left.forwardslash.chevron.right",
                                                     markSide, kTrayMarkColor, 1),
                       QRectF());

    if (counted) {
        // The count as a badge over the lower right, big enough to read at 24 px.
        QFont font = systemFont(side * 0.46, QFont::Bold);
        painter.setFont(font);
        const QString text = count_->text();
        const qreal height = side * 0.56;
        const qreal width =
            std::max(height, painter.fontMetrics().horizontalAdvance(text) + side * 0.16);
        const QRectF badge(side - width, side - height, width, height);
        painter.setPen(QPen(kTrayTileFill, side * 0.05));
        painter.setBrush(Palette::active());
        painter.drawRoundedRect(badge, height / 2, height / 2);
        painter.setPen(Qt::white);
        painter.drawText(badge, Qt::AlignCenter, text);
    }
    if (dot_->isVisibleTo(label_)) {
        const qreal d = side * 0.34;
        painter.setPen(QPen(kTrayTileFill, side * 0.05));
        painter.setBrush(Palette::attention());
        painter.drawEllipse(QRectF(side - d, 0, d, d));
    }
    return picture;
}

void MenuBarIcon::refresh() {
    auto* logo = label_->findChild<QLabel*>("logo");
    const QPixmap image = menuBarLogoImage(kTrayMarkColor, 18, 2);
    logo->setPixmap(!image.isNull() ? image
                                    : symbolPixmap("chevron.left.forwardslash.chevron.right", 16,
                                                   kTrayMarkColor, 2));
    const qint64 active = view_.sessions().active();
    count_->setText(QString::number(active));
    count_->setVisible(active >= 1);
    const qsizetype asking = view_.pairing().requests.size();
    dot_->setVisible(asking > 0);
    tray_->setIcon(QIcon(pixmap()));
    // A waiting request is said in words too: the dot alone is easy to miss.
    QStringList said;
    if (active >= 1)
        said << sessionCountText(active);
    if (asking == 1)
        said << QStringLiteral("a phone asks to pair");
    else if (asking > 1)
        said << QStringLiteral("%1 phones ask to pair").arg(asking);
    tray_->setToolTip(said.isEmpty() ? QStringLiteral("Vantle")
                                     : QStringLiteral("Vantle \u2014 ") + said.join(u", "));
}

QString MenuBarIcon::toolTip() const {
    return tray_->toolTip();
}

QString sessionCountText(qint64 count) {
    return count == 1 ? QStringLiteral("1 session") : QStringLiteral("%1 sessions").arg(count);
}

} // namespace vantle
