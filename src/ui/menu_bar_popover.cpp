#include "ui/menu_bar_popover.h"

#include "app/agent_core.h"
#include "platform/clock.h"
#include "platform/host_info.h"
#include "ui/agent_controls.h"
#include "ui/agent_logo_tile.h"
#include "ui/brand_dot.h"
#include "ui/fonts.h"
#include "ui/menu_bar_logo.h"
#include "ui/palette.h"
#include "ui/sessions_observer.h"
#include "ui/symbols.h"
#include "ui/widgets.h"

#include <QCursor>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vantle {

namespace {

QColor orange() {
    return AppearanceState::shared().current() == Appearance::dark ? colorFromHex(u"#FF9F0A")
                                                                   : colorFromHex(u"#FF9500");
}

// A label whose fixed text has bold runs.
QLabel* markupLabel(const QString& name, const QString& text, const QFont& font,
                    const QColor& color, QWidget* parent) {
    QLabel* label = makeLabel(name, boldRunsToHtml(text), font, color, parent);
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    return label;
}

// An icon and a text side by side, the icon on the text's first line.
QWidget* iconLine(const QString& name, const QString& symbol, const QString& text,
                  const QFont& font, const QColor& color, const QColor& iconColor,
                  QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setObjectName(name);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* icon = new SymbolLabel(symbol, font.pointSizeF() * 96.0 / 72.0 + 1, iconColor, line);
    icon->setObjectName(name + "Icon");
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(markupLabel(name + "Text", text, font, color, line), 1);
    return line;
}

QLabel* wrappedLabel(const QString& name, const QString& text, const QFont& font,
                     const QColor& color, QWidget* parent) {
    QLabel* label = makeLabel(name, text, font, color, parent);
    label->setWordWrap(true);
    return label;
}

// A card's first row: symbol, 13-point semibold title, then space.
QHBoxLayout* cardTitleRow(const QString& name, const QString& symbol, const QColor& symbolColor,
                          const QString& title, QWidget* card) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* icon = new SymbolLabel(symbol, 15, symbolColor, card);
    icon->setObjectName(name + "Icon");
    row->addWidget(icon);
    row->addWidget(
        makeLabel(name + "Title", title, systemFont(13, QFont::DemiBold), Palette::text(), card));
    row->addStretch(1);
    return row;
}

QToolButton* plainButton(const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton{border:none;background:transparent;}"
                                         "QToolButton::menu-indicator{image:none;width:0;}"));
    return button;
}

// A footer label: symbol, optional title, 11 medium, padded 5 by 4.
QToolButton* footerButton(const QString& name, const QString& symbol,
                          const std::optional<QString>& title, bool destructive, QWidget* parent) {
    QToolButton* button = plainButton(name, parent);
    const QColor color = destructive ? Palette::destructive() : Palette::secondaryText();
    button->setIcon(QIcon(symbolPixmap(symbol, 13, color, button->devicePixelRatioF())));
    button->setIconSize(QSize(13, 13));
    button->setFont(systemFont(11, QFont::Medium));
    if (title) {
        button->setText(*title);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    } else {
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    }
    button->setStyleSheet(
        button->styleSheet() +
        QStringLiteral("QToolButton{color:%1;padding:4px 5px;}").arg(cssColor(color)));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

QPushButton* filledButton(const QString& name, const QString& text, const QFont& font,
                          const QColor& fill, const QColor& textColor, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFont(font);
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton{background:%1;color:%2;border:none;"
                       "border-radius:5px;padding:4px 10px;}"
                       "QPushButton:pressed{background:%3;}")
            .arg(cssColor(fill), cssColor(textColor), cssColor(fill.darker(115))));
    return button;
}

QPushButton* borderedButton(const QString& name, const QString& text, const QFont& font,
                            QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFont(font);
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:%2;border:1px solid %3;"
                                         "border-radius:5px;padding:4px 10px;}")
                              .arg(cssColor(withAlpha(Palette::text(), 0.06)),
                                   cssColor(Palette::text()), cssColor(Palette::hairline())));
    return button;
}

QColor accent() {
    return colorFromHex(u"#3B82F6");
}

// The approval card's icon: a pulsing ring around a tinted disc and the phone symbol.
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
    QVariantAnimation* animation() const { return animation_; }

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

QWidget* padded(QWidget* inner, int horizontal, int vertical, QWidget* parent,
                const QString& name) {
    auto* outer = new QWidget(parent);
    outer->setObjectName(name);
    auto* layout = new QVBoxLayout(outer);
    layout->setContentsMargins(horizontal, vertical, horizontal, vertical);
    layout->setSpacing(0);
    inner->setParent(outer);
    layout->addWidget(inner);
    return outer;
}

// The settings window, opened from the popup, ends up in front once the
// popup has gone.
QCoro::Task<void> bringToFrontLater() {
    co_await Clock::current().sleep(Duration(MenuBarPopover::kBringToFrontMs));
    bringSettingsWindowToFront();
}

} // namespace

MenuBarPopover::MenuBarPopover(AgentCore& core, AgentControls& controls,
                               std::function<void()> openSettings, std::function<void()> quit,
                               QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), core_(core), controls_(controls),
      openSettings_(std::move(openSettings)), quit_(std::move(quit)) {
    setObjectName("menuBarPopover");
    setWindowTitle(QStringLiteral("Vantle"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    // The height is that of the content; every long text wraps, so the width stays put.
    layout_->setSizeConstraint(QLayout::SetFixedSize);
    build();

    connect(&core_, &AgentCore::changed, this, [this](AgentCore::Field field) {
        switch (field) {
        case AgentCore::Field::isRunning:
        case AgentCore::Field::authenticatedClients:
        case AgentCore::Field::pendingPairings:
        case AgentCore::Field::terminalControlEnabled: refresh(); break;
        default: break;
        }
    });
    connect(new SessionsObserver(core_.sessionRegistry(), this), &SessionsObserver::changed, this,
            &MenuBarPopover::refresh);
    connect(&controls_, &AgentControls::pairingChanged, this, &MenuBarPopover::refresh);
    connect(&AppearanceState::shared(), &AppearanceState::changed, this, &MenuBarPopover::build);
    refresh();
}

MenuBarPopover::~MenuBarPopover() = default;

void MenuBarPopover::build() {
    while (QLayoutItem* item = layout_->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    dividers_.clear();
    approvalIDs_.clear();
    shownRowKeys_.clear();
    const auto divider = [this] {
        auto* line = new Divider(this);
        line->setColor(Palette::hairline());
        dividers_.append(line);
        return line;
    };
    layout_->addWidget(buildHeader());
    divider()->setObjectName("headerDivider");
    layout_->addWidget(dividers_.last());

    approvals_ = new QWidget(this);
    approvals_->setObjectName("approvalCards");
    auto* approvalsLayout = new QVBoxLayout(approvals_);
    approvalsLayout->setContentsMargins(0, 0, 0, 0);
    approvalsLayout->setSpacing(0);
    layout_->addWidget(approvals_);
    approvalDivider_ = divider();
    approvalDivider_->setObjectName("approvalDivider");
    layout_->addWidget(approvalDivider_);

    consent_ = buildConsentCard();
    layout_->addWidget(consent_);
    consentDivider_ = divider();
    consentDivider_->setObjectName("consentDivider");
    layout_->addWidget(consentDivider_);

    middle_ = new QWidget(this);
    middle_->setObjectName("middleSection");
    auto* middleLayout = new QVBoxLayout(middle_);
    middleLayout->setContentsMargins(0, 0, 0, 0);
    middleLayout->setSpacing(8);
    pairingCard_ = buildPairingCodeCard();
    sessionsList_ = new QWidget(middle_);
    sessionsList_->setObjectName("sessionsList");
    auto* listLayout = new QVBoxLayout(sessionsList_);
    listLayout->setContentsMargins(0, 6, 0, 6);
    listLayout->setSpacing(0);
    cmuxCard_ = buildCmuxSetupCard();
    emptyHint_ = buildEmptyHint();
    for (QWidget* part : {pairingCard_, sessionsList_, cmuxCard_, emptyHint_})
        middleLayout->addWidget(part);
    fadeEffect_ = new QGraphicsOpacityEffect(middle_);
    fadeEffect_->setOpacity(1.0);
    // Only on while fading: the effect renders from a cached picture of the section.
    fadeEffect_->setEnabled(false);
    middle_->setGraphicsEffect(fadeEffect_);
    fade_ = new QPropertyAnimation(fadeEffect_, "opacity", middle_);
    fade_->setDuration(kFadeMs);
    fade_->setEasingCurve(QEasingCurve::InOutQuad);
    fade_->setStartValue(0.0);
    fade_->setEndValue(1.0);
    connect(fade_, &QPropertyAnimation::finished, fadeEffect_,
            [effect = fadeEffect_] { effect->setEnabled(false); });
    layout_->addWidget(middle_);

    auto* footerDivider = divider();
    footerDivider->setObjectName("footerDivider");
    layout_->addWidget(footerDivider);
    layout_->addWidget(buildFooter());
    for (int i = 0; i < layout_->count(); ++i)
        layout_->itemAt(i)->widget()->setFixedWidth(kWidth);
    update();
    if (status_)
        refresh();
}

QWidget* MenuBarPopover::buildHeader() {
    auto* header = new QWidget(this);
    header->setObjectName("header");
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(14, 11, 14, 11);
    row->setSpacing(8);
    auto* logo = new QLabel(header);
    logo->setObjectName("headerLogo");
    const QPixmap image = menuBarLogoImage(Palette::text(), 15, devicePixelRatioF());
    if (!image.isNull())
        logo->setPixmap(image);
    else
        logo->setPixmap(symbolPixmap("chevron.left.forwardslash.chevron.right", 15, Palette::text(),
                                     devicePixelRatioF()));
    row->addWidget(logo);
    row->addWidget(makeLabel("productName", "Vantle", systemFont(13, QFont::DemiBold),
                             Palette::text(), header));
    statusDot_ = new BrandDot(Palette::active(), 6, false, header);
    statusDot_->setObjectName("statusDot");
    row->addWidget(statusDot_);
    status_ = makeLabel("statusText", QString(), systemFont(10.5, QFont::Medium, true),
                        Palette::muted(), header);
    row->addWidget(status_);
    row->addStretch(1);
    pairingToggle_ = plainButton("pairingCodeToggle", header);
    pairingToggle_->setIconSize(QSize(14, 14));
    connect(pairingToggle_, &QToolButton::clicked, this, &MenuBarPopover::togglePairingCode);
    row->addWidget(pairingToggle_);
    return header;
}

QWidget* MenuBarPopover::buildConsentCard() {
    auto* card = new RoundedBox(8);
    const QColor primary = Palette::text();
    card->setColors(withAlpha(primary, 0.1 * 0.5), withAlpha(primary, 0.15), 0.5, true);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    column->addLayout(
        cardTitleRow("consent", "terminal.fill", primary, "Enable terminal control", card));
    column->addWidget(wrappedLabel("consentIntro",
                                   "Let Vantle see and control coding agents from your phone. With "
                                   "your OK it makes two changes:",
                                   systemFont(11), Palette::secondaryText(), card));

    auto* items = new QVBoxLayout;
    items->setSpacing(5);
    items->addWidget(iconLine("consentItem1", "1.circle.fill",
                              "Adds a short block to your shell config (e.g. **.zshrc**) so "
                              "running **claude / codex / opencode** auto-connects.",
                              systemFont(11), primary, primary, card));
    items->addWidget(iconLine("consentItem2", "2.circle.fill",
                              "Registers a **Claude Code hook** so prompts reach your phone as "
                              "notifications.",
                              systemFont(11), primary, primary, card));
    column->addLayout(items);

    column->addWidget(
        wrappedLabel("consentNote",
                     "Screens and transcripts go only to your paired phones, "
                     "end-to-end encrypted. You can turn this off anytime in Settings.",
                     systemFont(10), Palette::muted(), card));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* enable = filledButton("enableButton", "Enable", systemFont(11, QFont::DemiBold), accent(),
                                Qt::white, card);
    enable->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(enable, &QPushButton::clicked, this, [this] { controls_.enableTerminalControl(); });
    buttons->addWidget(enable, 1);
    auto* notNow = borderedButton("notNowButton", "Not now", systemFont(11), card);
    connect(notNow, &QPushButton::clicked, this, [this] {
        consentDismissed_ = true;
        refresh();
    });
    buttons->addWidget(notNow);
    column->addLayout(buttons);

    column->addWidget(wrappedLabel("consentFootnote",
                                   "After enabling, open a new terminal tab to activate.",
                                   systemFont(9.5), Palette::muted(), card));
    card->setObjectName("consentCardBox");
    return padded(card, 12, 8, this, "consentCard");
}

QString MenuBarPopover::machineName() {
    const auto name = HostInfo::localizedName();
    return name && !name->isEmpty() ? *name : QStringLiteral("Vantle Mac");
}

QWidget* MenuBarPopover::buildPairingCodeCard() {
    auto* card = new RoundedBox(14);
    card->setObjectName("pairingCodeCardBox");
    card->setColors(Palette::card(), Palette::hairline());
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(12, 16, 12, 16);
    column->setSpacing(10);
    column->setAlignment(Qt::AlignHCenter);
    column->addWidget(makeLabel("pairingCaption", "ENTER THIS CODE IN THE APP",
                                systemFont(9.5, QFont::DemiBold, false, 0.8), Palette::muted(),
                                card),
                      0, Qt::AlignHCenter);
    column->addWidget(makeLabel("machineName", machineName(), systemFont(12, QFont::DemiBold),
                                Palette::text(), card),
                      0, Qt::AlignHCenter);
    auto* box = new RoundedBox(12, card);
    box->setObjectName("codeBox");
    box->setColors(Palette::inset(), Palette::hairline());
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(22, 12, 22, 12);
    pairingCode_ = makeLabel("pairingCode", QString(), systemFont(30, QFont::Bold, true, 8),
                             Palette::text(), box);
    pairingCode_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pairingCode_->setMinimumHeight(pairingCode_->fontMetrics().height());
    boxLayout->addWidget(pairingCode_);
    column->addWidget(box, 0, Qt::AlignHCenter);
    auto* instructions =
        makeLabel("pairingInstructions", "Type this code in the Vantle app to pair this Mac.",
                  systemFont(10), Palette::muted(), card);
    instructions->setWordWrap(true);
    instructions->setAlignment(Qt::AlignHCenter);
    column->addWidget(instructions);
    return padded(card, 12, 8, middle_, "pairingCodeCard");
}

QWidget* MenuBarPopover::buildCmuxSetupCard() {
    auto* card = new RoundedBox(8);
    card->setObjectName("cmuxSetupCardBox");
    card->setColors(withAlpha(orange(), 0.08), withAlpha(orange(), 0.25), 1, true);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);
    column->addLayout(cardTitleRow("cmux", "exclamationmark.triangle.fill", orange(),
                                   "cmux setup required", card));
    column->addWidget(wrappedLabel(
        "cmuxExplanation",
        "cmux is running, but it isn't letting Vantle read its sessions. Turn on its control "
        "socket \u2014 that's how Vantle sees your agents and answers their prompts.",
        systemFont(11), Palette::secondaryText(), card));
    auto* steps = new QVBoxLayout;
    steps->setSpacing(4);
    const QString texts[] = {"Open **cmux** \u2192 **\u2318,** \u2192 **Security**",
                             "Set **Socket control** to **Automation** (or set a socket password)",
                             "Used a password? Enter the same one in **Settings \u2192 cmux**"};
    for (int i = 0; i < 3; ++i)
        steps->addWidget(iconLine(QStringLiteral("cmuxStep%1").arg(i + 1),
                                  QStringLiteral("%1.circle.fill").arg(i + 1), texts[i],
                                  systemFont(11), Palette::text(), Palette::text(), card));
    column->addLayout(steps);
    column->addWidget(wrappedLabel(
        "cmuxNote", "This card disappears on its own once Vantle can reach the socket.",
        systemFont(10), Palette::muted(), card));
    auto* open = filledButton("openSettingsButton", "Open Settings", systemFont(11, QFont::Medium),
                              accent(), Qt::white, card);
    open->setIcon(QIcon(symbolPixmap("gear", 12, Qt::white, devicePixelRatioF())));
    connect(open, &QPushButton::clicked, this, &MenuBarPopover::openSettingsNow);
    column->addWidget(open);
    return padded(card, 12, 8, middle_, "cmuxSetupCard");
}

QWidget* MenuBarPopover::buildEmptyHint() {
    auto* hint = new QWidget(middle_);
    hint->setObjectName("emptySessionsHint");
    auto* column = new QVBoxLayout(hint);
    column->setContentsMargins(16, 22, 16, 22);
    column->setSpacing(7);
    column->addWidget(makeLabel("emptyTitle", "No sessions yet", systemFont(12, QFont::DemiBold),
                                Palette::secondaryText(), hint),
                      0, Qt::AlignHCenter);
    auto* line =
        makeLabel("emptyAgents", "Run  claude \u00B7 codex \u00B7 opencode  in any terminal",
                  systemFont(10, QFont::Medium, true), Palette::muted(), hint);
    line->setWordWrap(true);
    line->setAlignment(Qt::AlignHCenter);
    column->addWidget(line);
    return hint;
}

QWidget* MenuBarPopover::buildFooter() {
    auto* footer = new QWidget(this);
    footer->setObjectName("footer");
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(14, 9, 14, 9);
    row->setSpacing(0);

    sessionsButton_ = footerButton("sessionsMenuButton", "square.stack.3d.up",
                                   QStringLiteral("Sessions"), false, footer);
    sessionsMenu_ = new QMenu(sessionsButton_);
    sessionsMenu_->setObjectName("sessionsMenu");
    sessionsButton_->setMenu(sessionsMenu_);
    sessionsButton_->setPopupMode(QToolButton::InstantPopup);
    row->addWidget(sessionsButton_);
    row->addStretch(1);

    auto* settings =
        footerButton("settingsLink", "gearshape", QStringLiteral("Settings"), false, footer);
    connect(settings, &QToolButton::clicked, this, &MenuBarPopover::openSettingsNow);
    row->addWidget(settings);

    forgetSpace_ = new QWidget(footer);
    forgetSpace_->setObjectName("forgetSpace");
    forgetSpace_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(forgetSpace_, 1);
    deviceControl_ = new QWidget(footer);
    deviceControl_->setObjectName("deviceControl");
    auto* device = new QHBoxLayout(deviceControl_);
    device->setContentsMargins(0, 0, 0, 0);
    device->setSpacing(0);
    forgetButton_ = footerButton("forgetButton", "person.crop.circle.badge.xmark",
                                 QStringLiteral("Forget"), false, deviceControl_);
    connect(forgetButton_, &QToolButton::clicked, this, [this] {
        confirmForget_ = true;
        refresh();
    });
    device->addWidget(forgetButton_);
    forgetConfirm_ = new QWidget(deviceControl_);
    forgetConfirm_->setObjectName("forgetConfirmation");
    auto* confirm = new QHBoxLayout(forgetConfirm_);
    confirm->setContentsMargins(6, 0, 6, 0);
    confirm->setSpacing(6);
    auto* yes = plainButton("confirmForgetButton", forgetConfirm_);
    yes->setText("Forget");
    yes->setFont(systemFont(11, QFont::DemiBold));
    yes->setStyleSheet(
        yes->styleSheet() +
        QStringLiteral("QToolButton{color:%1;}").arg(cssColor(Palette::destructive())));
    connect(yes, &QToolButton::clicked, this, [this] {
        controls_.revokeAllPairings();
        confirmForget_ = false;
        refresh();
    });
    auto* cancel = plainButton("cancelForgetButton", forgetConfirm_);
    cancel->setText("Cancel");
    cancel->setFont(systemFont(11));
    cancel->setStyleSheet(
        cancel->styleSheet() +
        QStringLiteral("QToolButton{color:%1;}").arg(cssColor(Palette::secondaryText())));
    connect(cancel, &QToolButton::clicked, this, [this] {
        confirmForget_ = false;
        refresh();
    });
    confirm->addWidget(yes);
    confirm->addWidget(cancel);
    device->addWidget(forgetConfirm_);
    row->addWidget(deviceControl_);
    row->addStretch(1);

    auto* quit = footerButton("quitButton", "power", std::nullopt, true, footer);
    quit->setToolTip("Quit Vantle");
    connect(quit, &QToolButton::clicked, this, [this] {
        if (quit_)
            quit_();
    });
    row->addWidget(quit);
    return footer;
}

QWidget* MenuBarPopover::buildApprovalCard(const QUuid& requestID, const QString& name) {
    const QColor brand = Palette::text();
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
    texts->addWidget(makeLabel("approvalTitle", "New device wants to pair",
                               systemFont(13, QFont::DemiBold), Palette::text(), card),
                     0, Qt::AlignHCenter);
    auto* phone = new ElidedLabel(name, card);
    phone->setObjectName("approvalName");
    styleLabel(phone, systemFont(12, QFont::Medium), brand);
    phone->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    texts->addWidget(phone);
    texts->addSpacing(1);
    texts->addWidget(iconLine(
        "approvalNote", "lock.shield.fill", "It\u2019ll be able to view and control your agents.",
        systemFont(10.5), Palette::secondaryText(), Palette::secondaryText(), card));
    column->addLayout(texts);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* deny = borderedButton("denyButton", "Deny", systemFont(12, QFont::Medium), card);
    // Return may deny but never approves.
    deny->setDefault(true);
    auto* approve = filledButton("approveButton", "Approve", systemFont(12, QFont::DemiBold), brand,
                                 Palette::background(), card);
    approve->setIcon(
        QIcon(symbolPixmap("checkmark", 11, Palette::background(), devicePixelRatioF())));
    for (QPushButton* button : {deny, approve}) {
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setMinimumHeight(28);
        buttons->addWidget(button, 1);
    }
    const auto request = [this, requestID]() -> std::optional<AgentCore::PendingPairing> {
        for (const auto& pending : core_.pendingPairings())
            if (pending.id == requestID)
                return pending;
        return std::nullopt;
    };
    connect(deny, &QPushButton::clicked, this, [this, request] {
        if (const auto pending = request())
            core_.denyPairing(*pending);
    });
    connect(approve, &QPushButton::clicked, this, [this, request] {
        if (const auto pending = request())
            core_.approvePairing(*pending);
    });
    column->addSpacing(2);
    column->addLayout(buttons);

    auto* outer = padded(card, 12, 8, approvals_, "approvalCard");
    auto* effect = new QGraphicsOpacityEffect(outer);
    effect->setOpacity(0);
    outer->setGraphicsEffect(effect);
    auto* appear = new QPropertyAnimation(effect, "opacity", outer);
    appear->setObjectName("appearAnimation");
    appear->setDuration(420);
    appear->setEasingCurve(QEasingCurve::OutBack);
    appear->setStartValue(0.0);
    appear->setEndValue(1.0);
    QTimer::singleShot(0, appear, [appear] { appear->start(); });
    return outer;
}

QWidget* MenuBarPopover::buildSessionRow(const AgentSession& session) {
    auto* row = new QWidget(sessionsList_);
    row->setObjectName("sessionRow");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(14, 8, 14, 8);
    layout->setSpacing(10);
    auto* tile =
        new AgentLogoTile(session.detectedAgentKind().value_or(QStringLiteral("shell")), 22, row);
    tile->setObjectName("logoTile");
    layout->addWidget(tile);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* title = new ElidedLabel(session.displayTitle(), row);
    title->setObjectName("sessionTitle");
    styleLabel(title, systemFont(12, QFont::Medium), Palette::text());
    texts->addWidget(title);
    QString folder = QDir::cleanPath(session.workingDirectory()).section(u'/', -1);
    if (folder.isEmpty())
        folder = session.workingDirectory() == QLatin1String("/") ? QStringLiteral("/") : folder;
    auto* folderLabel = new ElidedLabel(folder, row);
    folderLabel->setObjectName("sessionFolder");
    styleLabel(folderLabel, systemFont(9.5, QFont::Medium, true), Palette::muted());
    texts->addWidget(folderLabel);
    layout->addLayout(texts, 1);
    layout->addSpacing(6);
    const SessionState state = session.state();
    const QColor color = statusColor(state);
    auto* badge = new QHBoxLayout;
    badge->setSpacing(5);
    auto* dot = new BrandDot(color, 5, state == SessionState::running, row);
    dot->setObjectName("statusDot");
    badge->addWidget(dot);
    badge->addWidget(makeLabel("statusBadge", statusBadgeText(state),
                               systemFont(9, QFont::DemiBold, false, 0.4), color, row));
    layout->addLayout(badge);
    return row;
}

int MenuBarPopover::sessionListPriority(SessionState state) {
    switch (state) {
    case SessionState::waitingForInput: return 0;
    case SessionState::paused: return 1;
    case SessionState::running:
    case SessionState::thinking:
    case SessionState::editing: return 2;
    case SessionState::idle:
    case SessionState::exited:
    case SessionState::failed: return 3;
    }
    return 3;
}

QString MenuBarPopover::statusBadgeText(SessionState state) {
    switch (state) {
    case SessionState::running:
    case SessionState::thinking:
    case SessionState::editing: return QStringLiteral("WORKING");
    case SessionState::waitingForInput: return QStringLiteral("NEEDS YOU");
    case SessionState::paused: return QStringLiteral("PAUSED");
    case SessionState::idle:
    case SessionState::exited:
    case SessionState::failed: return QStringLiteral("IDLE");
    }
    return QStringLiteral("IDLE");
}

QColor MenuBarPopover::statusColor(SessionState state) {
    switch (state) {
    case SessionState::running:
    case SessionState::thinking:
    case SessionState::editing: return Palette::active();
    case SessionState::waitingForInput: return Palette::attention();
    case SessionState::paused: return Palette::paused();
    default: return Palette::muted();
    }
}

QString MenuBarPopover::menuEntryText(const AgentSession& session) {
    return session.name() + QStringLiteral(" \u00B7 ") + rawValue(session.state());
}

QString MenuBarPopover::menuEntrySymbol(SessionState state) {
    if (state == SessionState::waitingForInput)
        return QStringLiteral("bell.fill");
    if (state == SessionState::running)
        return QStringLiteral("circle.fill");
    return QStringLiteral("circle");
}

QString MenuBarPopover::statusText() const {
    if (!core_.isRunning())
        return QStringLiteral("Offline");
    const auto devices = core_.authenticatedClients().size();
    if (devices == 0)
        return QStringLiteral("Ready");
    return devices == 1 ? QStringLiteral("1 device") : QStringLiteral("%1 devices").arg(devices);
}

void MenuBarPopover::togglePairingCode() {
    showPairingCode_ = !showPairingCode_;
    refresh();
    // An open popup takes its new height at once, keeping its top edge.
    if (isVisible()) {
        layout_->activate();
        resize(sizeHint());
    }
    fade();
}

void MenuBarPopover::fade() {
    if (!fade_)
        return;
    fade_->stop();
    fadeEffect_->setEnabled(true);
    fade_->start();
}

void MenuBarPopover::openSettingsNow() {
    hide();
    if (openSettings_)
        openSettings_();
    bringToFrontLater();
}

void MenuBarPopover::rebuildApprovalCards() {
    const auto& pending = core_.pendingPairings();
    QList<QUuid> ids;
    for (const auto& request : pending)
        ids.append(request.id);
    if (ids == approvalIDs_)
        return;
    approvalIDs_ = ids;
    auto* layout = approvals_->layout();
    // A card may be going away inside its own button's click: detach it now,
    // delete it from the event loop.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    for (const auto& request : pending)
        layout->addWidget(buildApprovalCard(request.id, request.name));
}

void MenuBarPopover::rebuildSessionsList() {
    QList<std::shared_ptr<AgentSession>> shown;
    for (const auto& session : core_.sessionRegistry().sessions())
        if (session->state() != SessionState::exited)
            shown.append(session);
    std::stable_sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) {
        return sessionListPriority(a->state()) < sessionListPriority(b->state());
    });
    const qsizetype more = std::max<qsizetype>(0, shown.size() - 4);
    shown = shown.mid(0, 4);
    QList<QString> keys;
    for (const auto& session : shown)
        keys.append(session->id().toString() + rawValue(session->state()) +
                    session->displayTitle() + session->workingDirectory() +
                    session->detectedAgentKind().value_or(""));
    keys.append(QString::number(more));
    if (keys == shownRowKeys_)
        return;
    shownRowKeys_ = keys;
    auto* layout = sessionsList_->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (qsizetype i = 0; i < shown.size(); ++i) {
        layout->addWidget(buildSessionRow(*shown[i]));
        if (i + 1 < shown.size()) {
            auto* separator = new Divider(sessionsList_, 42);
            separator->setObjectName("rowSeparator");
            separator->setColor(Palette::hairline());
            layout->addWidget(separator);
        }
    }
    if (more > 0) {
        auto* summary =
            makeLabel("moreSessions", QStringLiteral("+%1 more").arg(more),
                      systemFont(10, QFont::Medium, true), Palette::muted(), sessionsList_);
        summary->setContentsMargins(14, 8, 14, 0);
        layout->addWidget(summary);
    }
}

void MenuBarPopover::rebuildSessionsMenu() {
    sessionsMenu_->clear();
    const auto& sessions = core_.sessionRegistry().sessions();
    if (sessions.isEmpty()) {
        sessionsMenu_->addAction(QStringLiteral("No active sessions"));
        return;
    }
    for (const auto& session : sessions) {
        QAction* entry = sessionsMenu_->addAction(menuEntryText(*session));
        entry->setIcon(
            QIcon(symbolPixmap(menuEntrySymbol(session->state()), 12,
                               palette().color(QPalette::WindowText), devicePixelRatioF())));
        entry->setData(session->id());
    }
}

void MenuBarPopover::refresh() {
    status_->setText(statusText());
    statusDot_->setColor(core_.isRunning() ? Palette::active() : withAlpha(Palette::muted(), 0.5));
    statusDot_->setLive(!core_.authenticatedClients().isEmpty());
    pairingToggle_->setIcon(QIcon(symbolPixmap(showPairingCode_ ? "xmark" : "key.horizontal", 14,
                                               Palette::secondaryText(), devicePixelRatioF())));
    pairingToggle_->setProperty("symbol", showPairingCode_ ? "xmark" : "key.horizontal");

    rebuildApprovalCards();
    const bool approvals = !core_.pendingPairings().isEmpty();
    approvals_->setVisible(approvals);
    approvalDivider_->setVisible(approvals);

    const bool consent = !core_.terminalControlEnabled() && !showPairingCode_ && !consentDismissed_;
    consent_->setVisible(consent);
    consentDivider_->setVisible(consent);

    const auto& registry = core_.sessionRegistry();
    const bool sessions = !registry.sessions().isEmpty();
    pairingCard_->setVisible(showPairingCode_);
    if (showPairingCode_)
        pairingCode_->setText(controls_.pairingCode());
    sessionsList_->setVisible(!showPairingCode_ && sessions);
    if (!showPairingCode_ && sessions)
        rebuildSessionsList();
    cmuxCard_->setVisible(!showPairingCode_ && !sessions && registry.cmuxAccessDenied());
    emptyHint_->setVisible(!showPairingCode_ && !sessions && !registry.cmuxAccessDenied());

    rebuildSessionsMenu();
    const bool paired = !controls_.pairedDevices().isEmpty();
    forgetSpace_->setVisible(paired);
    deviceControl_->setVisible(paired);
    forgetButton_->setVisible(!confirmForget_);
    forgetConfirm_->setVisible(confirmForget_);
}

void MenuBarPopover::toggleAt(const QRect& anchor) {
    if (isVisible()) {
        hide();
        return;
    }
    adjustSize();
    const QRect area =
        anchor.isValid() && !anchor.isEmpty() ? anchor : QRect(QCursor::pos(), QSize(1, 1));
    QPoint topLeft(area.center().x() - width() / 2, area.bottom() + 1);
    if (const QScreen* screen = QGuiApplication::screenAt(area.center())) {
        const QRect available = screen->availableGeometry();
        if (topLeft.y() + height() > available.bottom())
            topLeft.setY(area.top() - height());
        topLeft.setX(std::clamp(topLeft.x(), available.left(), available.right() - width()));
        topLeft.setY(std::max(topLeft.y(), available.top()));
    }
    move(topLeft);
    show();
    raise();
    activateWindow();
}

void MenuBarPopover::showEvent(QShowEvent* event) {
    consentDismissed_ = false;
    refresh();
    QWidget::showEvent(event);
}

void MenuBarPopover::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::background());
}

} // namespace vantle
