#include "ui/menu_bar_popover.h"

#include "app/agent_view.h"
#include "runtime/clock.h"
#include "ui/accessibility.h"
#include "ui/card_parts.h"
#include "ui/cmux_setup_card.h"
#include "ui/consent_card.h"
#include "ui/fonts.h"
#include "ui/pairing_approval_card.h"
#include "ui/pairing_code_card.h"
#include "ui/palette.h"
#include "ui/popover_footer.h"
#include "ui/popover_header.h"
#include "ui/sessions_list.h"
#include "ui/symbols.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QCursor>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <utility>

namespace vantle {

namespace {

// The settings window, opened from the popup, ends up in front once the
// popup has gone.
QCoro::Task<void> bringToFrontLater() {
    co_await Clock::current().sleep(Duration(MenuBarPopover::kBringToFrontMs));
    bringSettingsWindowToFront();
}

// The notice of two crossed requests goes after its time unless the popover went first.
QCoro::Task<void> hideCrossedNoticeLater(QPointer<MenuBarPopover> popover, CancelToken token) {
    auto sleeping = Clock::current().sleep(Duration(MenuBarPopover::kCrossedNoticeMs), token);
    if (co_await sleeping && popover)
        popover->dismissCrossedNotice();
}

// Room kept between the popover and the screen's edge or the icon.
constexpr int kScreenMargin = 4;

} // namespace

MenuBarPopover::MenuBarPopover(AgentView& view, std::function<void()> openSettings, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), view_(view),
      openSettings_(std::move(openSettings)) {
    playAccessibleRole(staticMetaObject, QAccessible::Window);
    setObjectName("menuBarPopover");
    setWindowTitle(QStringLiteral("Vantle"));
    // It holds the focus for its keys, but is no Tab stop: it shows no mark.
    setFocusPolicy(Qt::ClickFocus);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    // The height is that of the content; every long text wraps, so the width stays put.
    layout_->setSizeConstraint(QLayout::SetFixedSize);
    build();

    for (const auto signal : {&AgentView::routesChanged, &AgentView::pairingChanged,
                              &AgentView::sessionsChanged, &AgentView::settingsChanged})
        connect(&view_, signal, this, &MenuBarPopover::refresh);
    connect(&view_, &AgentView::pairingRequestsCrossed, this, &MenuBarPopover::showCrossedNotice);
    // A control that Tab reaches from the header or the footer scrolls into
    // view as well as one reached inside the body.
    // A card's button shows its card: the tag and the name it answers for.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now != this)
            droppedAnswer_ = nullptr;
        if (!now || !body_ || !bodyContent_->isAncestorOf(now))
            return;
        for (PairingApprovalCard* card : std::as_const(approvalCards_))
            if (card->isAncestorOf(now)) {
                revealCard(card, now);
                return;
            }
        body_->ensureWidgetVisible(now, 0, kFocusMargin);
    });
    // The popup and the window alike hide as the desktop's windows close.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &QWidget::hide);
    }
    connect(&AppearanceState::shared(), &AppearanceState::changed, this, &MenuBarPopover::build);
    refresh();
}

MenuBarPopover::~MenuBarPopover() {
    crossedNoticeTimer_.cancel();
}

void MenuBarPopover::build() {
    // A notice shown is not drawn again in the new colours.
    crossedNoticeTimer_.cancel();
    crossedNoticeUnseen_ = false;
    while (QLayoutItem* item = layout_->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    approvalIDs_.clear();
    approvalCards_.clear();
    const auto divider = [](const char* name, QWidget* parent) {
        auto* line = new Divider(parent);
        line->setObjectName(name);
        line->setColor(Palette::hairline());
        return line;
    };

    header_ = new PopoverHeader(this);
    connect(header_, &PopoverHeader::pairingCodeToggled, this, &MenuBarPopover::togglePairingCode);
    layout_->addWidget(header_);
    layout_->addWidget(divider("headerDivider", this));

    // Between header and footer: what may have to scroll on a small screen.
    body_ = new QScrollArea(this);
    body_->setObjectName("popoverBody");
    body_->setFrameShape(QFrame::NoFrame);
    body_->setFocusPolicy(Qt::NoFocus);
    body_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body_->setWidgetResizable(true);
    body_->setStyleSheet(
        QStringLiteral("QScrollArea,QScrollArea>QWidget>QWidget{background:transparent;}") +
        thinScrollBarStyle(withAlpha(Palette::text(), 0.3)));
    // Scrolled by any key or the wheel, a focused answer whose card's tag
    // or phone name went out of view loses the focus: Space answers nothing.
    connect(body_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &MenuBarPopover::dropAnswerOutOfView);
    bodyContent_ = new QWidget;
    bodyContent_->setObjectName("popoverBodyContent");
    auto* column = new QVBoxLayout(bodyContent_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    crossedNotice_ = new QWidget(bodyContent_);
    crossedNotice_->setObjectName("crossedNotice");
    auto* notice = new QHBoxLayout(crossedNotice_);
    notice->setContentsMargins(14, 9, 8, 9);
    notice->setSpacing(6);
    notice->addWidget(iconLine("crossedNoticeLine", "exclamationmark.triangle.fill",
                               "Two phones asked to pair at once, so both were declined. "
                               "Ask again from one phone.",
                               systemFont(11), Palette::text(), cautionColor(), crossedNotice_),
                      1);
    auto* dismiss = plainButton("dismissCrossedNotice", crossedNotice_);
    // At 14 the strokes cross whole pixels: smaller, they blur below 3:1.
    dismiss->setIcon(
        QIcon(symbolPixmap("xmark", 14, Palette::secondaryText(), devicePixelRatioF())));
    dismiss->setIconSize(QSize(14, 14));
    dismiss->setToolTip(QStringLiteral("Dismiss"));
    dismiss->setAccessibleName(QStringLiteral("Dismiss"));
    connect(dismiss, &QToolButton::clicked, this, &MenuBarPopover::dismissCrossedNotice);
    notice->addWidget(dismiss, 0, Qt::AlignTop);
    crossedNotice_->setVisible(false);
    column->addWidget(crossedNotice_);
    crossedDivider_ = divider("crossedDivider", bodyContent_);
    column->addWidget(crossedDivider_);

    // Above the cards: with the held requests full, a new one never shows
    // as a card, so what happened and how to make room is said here.
    turnedAwayNotice_ = new QWidget(bodyContent_);
    turnedAwayNotice_->setObjectName("turnedAwayNotice");
    auto* turnedAway = new QHBoxLayout(turnedAwayNotice_);
    turnedAway->setContentsMargins(14, 9, 14, 9);
    turnedAway->addWidget(iconLine("turnedAwayNoticeLine", "exclamationmark.triangle.fill",
                                   turnedAwayNotice(), systemFont(11), Palette::text(),
                                   cautionColor(), turnedAwayNotice_));
    turnedAwayNotice_->setVisible(false);
    column->addWidget(turnedAwayNotice_);

    approvals_ = new QWidget(bodyContent_);
    approvals_->setObjectName("approvalCards");
    auto* approvalsLayout = new QVBoxLayout(approvals_);
    approvalsLayout->setContentsMargins(0, 0, 0, 0);
    approvalsLayout->setSpacing(0);
    column->addWidget(approvals_);
    approvalDivider_ = divider("approvalDivider", bodyContent_);
    column->addWidget(approvalDivider_);

    consent_ = new ConsentCard(bodyContent_);
    connect(consent_, &ConsentCard::enableRequested, this,
            [this] { view_.setTerminalControl(true); });
    connect(consent_, &ConsentCard::dismissed, this, [this] {
        consentDismissed_ = true;
        consentBelow_ = true;
        refresh();
    });
    column->addWidget(consent_);
    consentDivider_ = divider("consentDivider", bodyContent_);
    column->addWidget(consentDivider_);

    middle_ = new QWidget(bodyContent_);
    middle_->setObjectName("middleSection");
    auto* middleLayout = new QVBoxLayout(middle_);
    middleLayout->setContentsMargins(0, 0, 0, 0);
    middleLayout->setSpacing(8);
    pairingCard_ = new PairingCodeCard(middle_);
    sessionsList_ = new SessionsList(middle_);
    cmuxCard_ = new CmuxSetupCard(middle_);
    connect(cmuxCard_, &CmuxSetupCard::openSettings, this, &MenuBarPopover::openSettingsNow);
    emptyHint_ = makeEmptySessionsHint(middle_);
    for (QWidget* part : {static_cast<QWidget*>(pairingCard_), static_cast<QWidget*>(sessionsList_),
                          static_cast<QWidget*>(cmuxCard_), emptyHint_})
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
    column->addWidget(middle_);
    column->addStretch(1);
    column_ = column;
    consentPlacedBelow_ = false;
    placeConsent();
    body_->setWidget(bodyContent_);
    layout_->addWidget(body_);

    layout_->addWidget(divider("footerDivider", this));
    footer_ = new PopoverFooter(this);
    connect(footer_, &PopoverFooter::settingsRequested, this, &MenuBarPopover::openSettingsNow);
    connect(footer_, &PopoverFooter::forgetAsked, this, [this] {
        confirmForget_ = true;
        refresh();
    });
    connect(footer_, &PopoverFooter::forgetConfirmed, this, [this] {
        view_.revokeAllPairings();
        confirmForget_ = false;
        refresh();
    });
    connect(footer_, &PopoverFooter::forgetCancelled, this, [this] {
        confirmForget_ = false;
        refresh();
    });
    connect(footer_, &PopoverFooter::quitRequested, this, [this] { view_.quit(); });
    layout_->addWidget(footer_);
    for (int i = 0; i < layout_->count(); ++i)
        layout_->itemAt(i)->widget()->setFixedWidth(contentWidth());
    update();
    refresh();
}

int MenuBarPopover::contentWidth() {
    // Wider as the desktop's font is larger, so that no row is cut off.
    return qRound(kWidth * desktopFontScale());
}

QMenu* MenuBarPopover::sessionsMenu() const {
    return footer_->sessionsMenu();
}

QString MenuBarPopover::statusText() const {
    const AgentView::Routes routes = view_.routes();
    if (!routes.running)
        return QStringLiteral("Offline");
    const auto devices = routes.connectedPhones;
    // Phones may still come through the relay; the line under says why.
    if (devices == 0 && routes.failedPort != 0)
        return QStringLiteral("Not listening");
    if (devices == 0)
        return QStringLiteral("Ready");
    return devices == 1 ? QStringLiteral("1 device") : QStringLiteral("%1 devices").arg(devices);
}

bool MenuBarPopover::turnedAwayNoticeShown() const {
    return turnedAwayNotice_->isVisibleTo(this);
}

bool MenuBarPopover::crossedNoticeShown() const {
    return crossedNotice_->isVisibleTo(this);
}

void MenuBarPopover::showCrossedNotice() {
    crossedNoticeTimer_.cancel();
    crossedNotice_->show();
    // Brought into view wherever the user scrolled to; its time runs from then.
    crossedNoticeUnseen_ = true;
    arrival_ = crossedNotice_;
    refresh();
}

void MenuBarPopover::timeCrossedNotice() {
    if (!crossedNoticeUnseen_ || !isVisible() || !crossedNotice_->isVisible())
        return;
    crossedNoticeUnseen_ = false;
    crossedNoticeTimer_ = CancelToken();
    hideCrossedNoticeLater(this, crossedNoticeTimer_);
}

void MenuBarPopover::dismissCrossedNotice() {
    crossedNoticeTimer_.cancel();
    crossedNoticeUnseen_ = false;
    // The focus goes to no button, not on to the next (an approval card's).
    if (crossedNotice_->isAncestorOf(QApplication::focusWidget()))
        setFocus(Qt::OtherFocusReason);
    crossedNotice_->hide();
    refresh();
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
    // A window stays open beside the settings, which open in front of it.
    if (standalone_) {
        if (openSettings_)
            openSettings_();
        return;
    }
    hide();
    if (openSettings_)
        openSettings_();
    bringToFrontLater();
}

void MenuBarPopover::setStandalone(bool standalone) {
    if (standalone == standalone_)
        return;
    standalone_ = standalone;
    setWindowFlags(standalone ? Qt::Window : Qt::Popup | Qt::FramelessWindowHint);
    setWindowTitle(QStringLiteral("Vantle"));
}

void MenuBarPopover::showStandalone() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen)
        setBodyLimit(screen->availableGeometry().height() - kWindowFrameAllowance - frameHeight());
    show();
    raise();
    activateWindow();
}

void MenuBarPopover::rebuildApprovalCards() {
    const QList<AgentView::PairingRequest> pending = view_.pairing().requests;
    QList<QUuid> ids;
    for (const auto& request : pending)
        ids.append(request.id);
    if (ids == approvalIDs_)
        return;
    const QList<QUuid> before = std::exchange(approvalIDs_, ids);
    approvalCards_.clear();
    // An answered card takes the focus with it to no button, not on to the next.
    if (approvals_->isAncestorOf(QApplication::focusWidget()))
        setFocus(Qt::OtherFocusReason);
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
    for (const auto& request : pending) {
        // The view looks the request up again when pressed: it may have gone meanwhile.
        const auto act = [this, id = request.id](bool approve) {
            // An answer is made knowingly, with the card's tag and phone
            // name in view: a press on a card scrolled away brings them
            // back and answers nothing.
            PairingApprovalCard* card = approvalCards_.value(approvalIDs_.indexOf(id));
            if (!card)
                return;
            if (isVisible() && !identityInView(card)) {
                QWidget* focused = QApplication::focusWidget();
                revealCard(card, card->isAncestorOf(focused) ? focused : nullptr);
                return;
            }
            if (approve)
                view_.approvePairing(id);
            else
                view_.denyPairing(id);
        };
        auto* card = new PairingApprovalCard(
            request.name, request.tag,
            request.throughRelay ? QString()
                                 : pendingPairingAskedWhere(PendingPairing::Asked::whileGuessed),
            [act] { act(true); }, [act] { act(false); }, Palette::text(), approvals_);
        approvalCards_.append(card);
        layout->addWidget(card);
        // Laid out at once, not from the event loop: it may be scrolled to next.
        card->show();
        // Inserted above what the user scrolled to, it would come out of sight.
        if (!before.contains(request.id))
            arrival_ = card;
    }
}

void MenuBarPopover::refresh() {
    const AgentView::Routes routes = view_.routes();
    const AgentView::Pairing pairing = view_.pairing();
    const AgentView::Sessions sessionRows = view_.sessions();
    const bool listening = routes.failedPort == 0 || routes.connectedPhones > 0;
    header_->showStatus(statusText(),
                        !routes.running ? withAlpha(Palette::muted(), 0.5)
                        : listening     ? Palette::active()
                                        : Palette::attention(),
                        routes.connectedPhones > 0);
    header_->showCodeToggle(showPairingCode_);
    header_->showProblem(routes.listenProblem);

    crossedDivider_->setVisible(crossedNotice_->isVisibleTo(this));
    const bool turnedAway = pairing.turnedAway > 0;
    if (turnedAway && !turnedAwayNotice_->isVisibleTo(this))
        arrival_ = turnedAwayNotice_;
    turnedAwayNotice_->setVisible(turnedAway);
    rebuildApprovalCards();
    const bool approvals = !pairing.requests.isEmpty();
    approvals_->setVisible(approvals);
    approvalDivider_->setVisible(approvals || turnedAway);

    const bool consent =
        !view_.settings().terminalControl && !showPairingCode_ && !consentDismissed_;
    consent_->setVisible(consent);
    consentDivider_->setVisible(consent);

    const bool sessions = !sessionRows.rows.isEmpty();
    const bool denied = sessionRows.cmuxAccessDenied;
    pairingCard_->setVisible(showPairingCode_);
    if (showPairingCode_)
        pairingCard_->showCode(view_.machine().name, pairing.code);
    sessionsList_->setVisible(!showPairingCode_ && sessions);
    if (!showPairingCode_ && sessions)
        sessionsList_->showSessions(sessionRows.rows);
    cmuxCard_->setVisible(!showPairingCode_ && !sessions && denied);
    emptyHint_->setVisible(!showPairingCode_ && !sessions && !denied);

    footer_->showSessions(sessionRows.rows);
    footer_->showDeviceControl(pairing.pairedDevices.size(), pairing.pairedNames.value(0),
                               confirmForget_);
    orderFocusChain();
    fitBody();
    // Rows added just now are shown from the event loop: measure again then.
    QMetaObject::invokeMethod(this, &MenuBarPopover::fitBody, Qt::QueuedConnection);
    if (arrival_)
        QMetaObject::invokeMethod(this, &MenuBarPopover::revealArrival, Qt::QueuedConnection);
}

void MenuBarPopover::revealArrival() {
    QWidget* arrived = std::exchange(arrival_, nullptr);
    if (!arrived || !isVisible())
        return;
    if (auto* card = qobject_cast<PairingApprovalCard*>(arrived))
        revealCard(card);
    else
        body_->ensureWidgetVisible(arrived, 0, 0);
    if (arrived == crossedNotice_)
        timeCrossedNotice();
}

void MenuBarPopover::revealCard(PairingApprovalCard* card, QWidget* focused) {
    // The geometry as it is drawn next: layouts asked for meanwhile are done first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QScrollBar* bar = body_->verticalScrollBar();
    const int shown = body_->viewport()->height();
    const int top = card->mapTo(bodyContent_, QPoint(0, 0)).y();
    QRect wanted(0, top, card->width(), card->height());
    if (wanted.height() > shown)
        wanted = card->answerArea().translated(0, top);
    int value = bar->value();
    if (wanted.height() > shown) {
        // Too small a screen even for that: the focused button, else the tag.
        value = focused ? focused->mapTo(bodyContent_, QPoint(0, focused->height())).y() - shown
                        : wanted.top();
    } else if (wanted.top() < value) {
        value = wanted.top();
    } else if (wanted.bottom() >= value + shown) {
        value = wanted.bottom() + 1 - shown;
    }
    bar->setValue(value);
}

bool MenuBarPopover::identityInView(const PairingApprovalCard* card) const {
    const QRect identity =
        card->identityArea().translated(card->mapTo(body_->viewport(), QPoint()));
    return card->isVisible() && body_->viewport()->rect().contains(identity);
}

void MenuBarPopover::dropAnswerOutOfView() {
    QWidget* focused = QApplication::focusWidget();
    if (!focused || !approvals_->isAncestorOf(focused))
        return;
    for (const PairingApprovalCard* card : std::as_const(approvalCards_))
        if (card->isAncestorOf(focused) && !identityInView(card)) {
            setFocus(Qt::OtherFocusReason);
            // Tab goes on from where it was, bringing the next card back.
            droppedAnswer_ = focused;
        }
}

bool MenuBarPopover::focusNextPrevChild(bool next) {
    QWidget* from = std::exchange(droppedAnswer_, nullptr);
    if (!from || focusWidget() != this || !isAncestorOf(from))
        return QWidget::focusNextPrevChild(next);
    for (QWidget* w = next ? from->nextInFocusChain() : from->previousInFocusChain();
         w && w != from; w = next ? w->nextInFocusChain() : w->previousInFocusChain()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(this) && w->isEnabled() &&
            isAncestorOf(w)) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return QWidget::focusNextPrevChild(next);
}

void MenuBarPopover::orderFocusChain() {
    // What Tab reaches inside each part, in the part's own order.
    QList<QWidget*> stops;
    QList<QWidget*> parts{crossedNotice_, approvals_, header_, consent_, middle_, footer_};
    if (consentPlacedBelow_)
        parts.swapItemsAt(3, 4);
    for (QWidget* part : std::as_const(parts)) {
        for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
            if ((w->focusPolicy() & Qt::TabFocus) && part->isAncestorOf(w))
                stops.append(w);
    }
    QWidget* previous = this;
    for (QWidget* stop : stops) {
        setTabOrder(previous, stop);
        previous = stop;
    }
}

void MenuBarPopover::placeConsent() {
    // Above the sessions, as first shown; below them once put off for this
    // run, or where the screen cannot hold both: the sessions show on opening.
    const bool below = consentBelow_ || consentCrowds_;
    if (!column_ || below == consentPlacedBelow_)
        return;
    consentPlacedBelow_ = below;
    column_->removeWidget(consent_);
    column_->removeWidget(consentDivider_);
    const int middle = column_->indexOf(middle_);
    if (below) {
        column_->insertWidget(middle + 1, consentDivider_);
        column_->insertWidget(middle + 2, consent_);
    } else {
        column_->insertWidget(middle, consentDivider_);
        column_->insertWidget(middle, consent_);
    }
    orderFocusChain();
}

void MenuBarPopover::setBodyLimit(int height) {
    bodyLimit_ = std::max(0, height);
    fitBody();
}

int MenuBarPopover::frameHeight() const {
    int height = 0;
    for (int i = 0; i < layout_->count(); ++i)
        if (QWidget* widget = layout_->itemAt(i)->widget(); widget && widget != body_)
            height += widget->sizeHint().height();
    return height;
}

void MenuBarPopover::fitBody() {
    if (!body_)
        return;
    bodyContent_->layout()->invalidate();
    bodyContent_->layout()->activate();
    const int wanted = bodyContent_->hasHeightForWidth()
                           ? bodyContent_->heightForWidth(contentWidth())
                           : bodyContent_->sizeHint().height();
    const bool limited = bodyLimit_ > 0 && wanted > bodyLimit_;
    // Where it moves makes the body no taller: measured once.
    consentCrowds_ = limited && consent_->isVisibleTo(this) && middle_->isVisibleTo(this);
    placeConsent();
    body_->setVerticalScrollBarPolicy(limited ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    body_->setFixedHeight(limited ? bodyLimit_ : wanted);
}

void MenuBarPopover::toggleAt(const QRect& anchor) {
    if (isVisible()) {
        hide();
        return;
    }
    const QRect area =
        anchor.isValid() && !anchor.isEmpty() ? anchor : QRect(QCursor::pos(), QSize(1, 1));
    const QScreen* screen = QGuiApplication::screenAt(area.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    bool below = true;
    if (available.isValid()) {
        // The side of the icon with more room; the cards scroll when even that is too little.
        const int roomBelow = available.bottom() - area.bottom() - kScreenMargin;
        const int roomAbove = area.top() - available.top() - kScreenMargin;
        setBodyLimit(0);
        adjustSize();
        below = height() <= roomBelow || roomBelow >= roomAbove;
        setBodyLimit((below ? roomBelow : roomAbove) - frameHeight());
    }
    adjustSize();
    QPoint topLeft(area.center().x() - width() / 2,
                   below ? area.bottom() + 1 : area.top() - height());
    if (available.isValid())
        topLeft.setX(std::clamp(topLeft.x(), available.left(), available.right() - width()));
    move(topLeft);
    show();
    raise();
    activateWindow();
}

void MenuBarPopover::showEvent(QShowEvent* event) {
    // Sent before the window is mapped: the window manager sizes it from this.
    giveWindowZeroBaseSize(this);
    consentDismissed_ = false;
    refresh();
    // Opened again, it shows what waits for an answer first, wherever it was
    // scrolled to before: the top, and the first card's tag on a small screen.
    body_->verticalScrollBar()->setValue(0);
    arrival_ = approvalCards_.value(0);
    // A notice that came while the popover was closed is what it shows first.
    if (crossedNoticeUnseen_)
        arrival_ = crossedNotice_;
    if (arrival_)
        QMetaObject::invokeMethod(this, &MenuBarPopover::revealArrival, Qt::QueuedConnection);
    QWidget::showEvent(event);
    // No button takes the focus (and shows its ring) until Tab reaches it.
    setFocus(Qt::OtherFocusReason);
}

void MenuBarPopover::hideEvent(QHideEvent* event) {
    // A question left open, or the code, is not what the next opening shows.
    confirmForget_ = false;
    showPairingCode_ = false;
    refresh();
    QWidget::hideEvent(event);
}

void MenuBarPopover::keyPressEvent(QKeyEvent* event) {
    // The arrows, the page keys, Home and End scroll the body (the sessions
    // list) when the cards are taller than the screen; buttons leave them.
    if (QScrollBar* bar = body_ ? body_->verticalScrollBar() : nullptr;
        bar && bar->maximum() > 0 && event->modifiers() == Qt::NoModifier) {
        const std::optional<QAbstractSlider::SliderAction> action =
            [&]() -> std::optional<QAbstractSlider::SliderAction> {
            switch (event->key()) {
            case Qt::Key_Up: return QAbstractSlider::SliderSingleStepSub;
            case Qt::Key_Down: return QAbstractSlider::SliderSingleStepAdd;
            case Qt::Key_PageUp: return QAbstractSlider::SliderPageStepSub;
            case Qt::Key_PageDown: return QAbstractSlider::SliderPageStepAdd;
            case Qt::Key_Home: return QAbstractSlider::SliderToMinimum;
            case Qt::Key_End: return QAbstractSlider::SliderToMaximum;
            default: return std::nullopt;
            }
        }();
        if (action) {
            bar->triggerAction(*action);
            return;
        }
    }
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter) {
        // A focused button takes Return (buttons outside a dialog ignore it);
        // otherwise the first approval card's default button does.
        if (auto* focused = qobject_cast<QAbstractButton*>(focusWidget())) {
            focused->click();
            return;
        }
        if (!approvalCards_.isEmpty()) {
            approvalCards_.first()->defaultButton()->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void MenuBarPopover::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::background());
}

} // namespace vantle
