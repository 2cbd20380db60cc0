#include "ui/pairing_approval_card.h"

#include "app/agent_view.h"
#include "ui/card_parts.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/symbols.h"
#include "ui/widgets.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace vantle {

namespace {

// The card's icon: a pulsing ring around a tinted disc and the phone symbol.
class PulsingRingIcon : public QWidget {
public:
    PulsingRingIcon(QColor brand, QWidget* parent) : QWidget(parent), brand_(brand) {
        setFixedSize(72, 72);
        animation_ = new QVariantAnimation(this);
        animation_->setStartValue(0.0);
        animation_->setEndValue(1.0);
        animation_->setDuration(1400);
        animation_->setEasingCurve(QEasingCurve::OutCubic);
        animation_->setLoopCount(-1);
        connect(animation_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        if (animation_->state() != QAbstractAnimation::Running)
            animation_->start();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF centre(width() / 2.0, height() / 2.0);
        const qreal progress = animation_->currentValue().toReal();
        const qreal scale = 0.92 + (1.18 - 0.92) * progress;
        painter.setPen(QPen(withAlpha(brand_, 0.3 * 0.8 * (1 - progress)), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(centre, 30 * scale, 30 * scale);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(brand_, 0.12));
        painter.drawEllipse(centre, 24, 24);
        const QPixmap phone = symbolPixmap("iphone.gen3", 24, brand_, devicePixelRatioF());
        painter.drawPixmap(QPointF(centre.x() - 12, centre.y() - 12), phone);
    }

private:
    QColor brand_;
    QVariantAnimation* animation_;
};

} // namespace

PairingApprovalCard::PairingApprovalCard(const QString& name, const QString& tag,
                                         const QString& mark, std::function<void()> onApprove,
                                         std::function<void()> onDeny, const QColor& brand,
                                         QWidget* parent)
    : QWidget(parent) {
    setObjectName("approvalCard");
    auto* card = new RoundedBox(12);
    card->setObjectName("approvalCardBox");
    card->setColors(withAlpha(brand, 0.06), withAlpha(brand, 0.22));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);
    column->addSpacing(2);
    auto* icon = new PulsingRingIcon(brand, card);
    icon->setObjectName("approvalIcon");
    column->addWidget(icon, 0, Qt::AlignHCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    firstRead_ = makeLabel("approvalTitle", "New device wants to pair",
                           systemFont(13, QFont::DemiBold), Palette::text(), card);
    texts->addWidget(firstRead_, 0, Qt::AlignHCenter);
    // The tag first, as everywhere: it tells this phone from another asking
    // under the same name.
    if (!tag.isEmpty()) {
        firstRead_ =
            makeLabel("approvalTag", QStringLiteral("Tag %1").arg(tag),
                      systemFont(10.5, QFont::Normal, true), Palette::secondaryText(), card);
        texts->addWidget(firstRead_, 0, Qt::AlignHCenter);
    }
    // Quoted: whatever the phone calls itself reads as its name, not as ours.
    const QString quoted = quotedPhoneNameShown(name);
    auto* phone = new ElidedLabel(quoted, card);
    name_ = phone;
    phone->setObjectName("approvalName");
    styleLabel(phone, systemFont(12, QFont::Medium), brand);
    phone->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    texts->addWidget(phone);
    if (!mark.isEmpty())
        texts->addWidget(iconLine("approvalMark", "exclamationmark.triangle.fill",
                                  QStringLiteral("Asks %1.").arg(mark), systemFont(10.5),
                                  Palette::text(), cautionColor(), card));
    texts->addSpacing(1);
    texts->addWidget(iconLine(
        "approvalNote", "lock.shield.fill", "It\u2019ll be able to view and control your agents.",
        systemFont(10.5), Palette::secondaryText(), Palette::secondaryText(), card));
    column->addLayout(texts);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // Return denies, the safe answer: Deny is drawn as the filled default
    // button, so the card shows which one Return presses.
    deny_ = filledButton("denyButton", "Deny", systemFont(12, QFont::DemiBold), brand,
                         Palette::background(), card);
    deny_->setDefault(true);
    deny_->setToolTip(QStringLiteral("Deny (Return)"));
    auto* approve = borderedButton("approveButton", "Approve", systemFont(12, QFont::Medium), card);
    approve->setIcon(QIcon(symbolPixmap("checkmark", 11, brand, devicePixelRatioF())));
    for (QPushButton* button : {deny_, approve}) {
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setMinimumHeight(28);
        buttons->addWidget(button, 1);
    }
    // A screen reader names the phone each button answers, not only the verb.
    QString whom = tag.isEmpty() ? quoted : QStringLiteral("tag %1, %2").arg(tag, quoted);
    if (!mark.isEmpty())
        whom += QStringLiteral(", ") + mark;
    deny_->setAccessibleName(QStringLiteral("Deny %1").arg(whom));
    approve->setAccessibleName(QStringLiteral("Approve %1").arg(whom));
    connect(deny_, &QPushButton::clicked, this, std::move(onDeny));
    connect(approve, &QPushButton::clicked, this, std::move(onApprove));
    column->addSpacing(2);
    column->addLayout(buttons);
    padCard(this, card, 12, 8);

    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(0);
    setGraphicsEffect(effect);
    auto* appear = new QPropertyAnimation(effect, "opacity", this);
    appear->setObjectName("appearAnimation");
    appear->setDuration(420);
    appear->setEasingCurve(QEasingCurve::OutBack);
    appear->setStartValue(0.0);
    appear->setEndValue(1.0);
    QTimer::singleShot(0, appear, [appear] { appear->start(); });
}

QRect PairingApprovalCard::answerArea() const {
    const int top = firstRead_->mapTo(this, QPoint(0, 0)).y();
    const int bottom = deny_->mapTo(this, QPoint(0, deny_->height())).y();
    return QRect(0, top, width(), bottom - top);
}

QRect PairingApprovalCard::identityArea() const {
    const int top = firstRead_->mapTo(this, QPoint(0, 0)).y();
    const int bottom = name_->mapTo(this, QPoint(0, name_->height())).y();
    return QRect(0, top, width(), bottom - top);
}

void PairingApprovalCard::keyPressEvent(QKeyEvent* event) {
    // Buttons outside a dialog ignore Return: the card presses its default one.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (auto* focused = qobject_cast<QPushButton*>(focusWidget());
            focused && isAncestorOf(focused))
            focused->click();
        else
            deny_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace vantle
