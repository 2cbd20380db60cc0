#include "ui/popover_footer.h"

#include "ui/card_parts.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/symbols.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QTextBoundaryFinder>
#include <QToolButton>

#include <algorithm>

namespace vantle {

namespace {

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
        button->setToolTip(*title);
        // Named for a screen reader whatever the button shows.
        button->setAccessibleName(*title);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    } else {
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    }
    button->setStyleSheet(
        button->styleSheet() +
        QStringLiteral("QToolButton{color:%1;padding:2px 3px;}").arg(cssColor(color)));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

QToolButton* textButton(const QString& name, const QString& text, const QFont& font,
                        const QColor& color, QWidget* parent) {
    QToolButton* button = plainButton(name, parent);
    button->setText(text);
    button->setFont(font);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setStyleSheet(
        button->styleSheet() +
        QStringLiteral("QToolButton{color:%1;padding:2px;}").arg(cssColor(color)));
    return button;
}

// A button's text as it shows: "&" alone would mark a shortcut letter.
QString shownAsIs(QString text) {
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

// The question as the button takes it, with `target` cut in its middle (its
// quotes kept) only as far as `room` pixels need: the most letters that fit,
// never fewer than two on each side, never half a letter.
QString forgetQuestionWithin(const QString& target, const QFontMetrics& metrics, int room) {
    const auto question = [](const QString& shown) {
        return shownAsIs(QStringLiteral("Forget %1?").arg(shown));
    };
    const auto fits = [&](const QString& shown) {
        return metrics.size(Qt::TextShowMnemonic, question(shown)).width() <= room;
    };
    if (fits(target))
        return question(target);
    const bool quoted = target.size() >= 2 && target.startsWith(u'"') && target.endsWith(u'"');
    const QString quote = quoted ? QStringLiteral("\"") : QString();
    const QString inner = quoted ? target.mid(1, target.size() - 2) : target;
    QList<qsizetype> bounds; // where each letter starts, and the end
    QTextBoundaryFinder letters(QTextBoundaryFinder::Grapheme, inner);
    for (qsizetype at = 0; at >= 0; at = letters.toNextBoundary())
        bounds.append(at);
    const qsizetype count = bounds.size() - 1;
    constexpr qsizetype kLeast = 4;
    QString shown = target;
    for (qsizetype kept = count - 1; kept >= std::min(kLeast, count); --kept) {
        const qsizetype right = kept / 2;
        shown = quote + inner.left(bounds[kept - right]) + QChar(0x2026) +
                inner.mid(bounds[count - right]) + quote;
        if (fits(shown))
            break;
    }
    return question(shown);
}

} // namespace

PopoverFooter::PopoverFooter(QWidget* parent) : QWidget(parent) {
    setObjectName("footer");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 9, 14, 9);
    row->setSpacing(0);

    sessionsButton_ = footerButton("sessionsMenuButton", "square.stack.3d.up",
                                   QStringLiteral("Sessions"), false, this);
    sessionsMenu_ = new QMenu(sessionsButton_);
    sessionsMenu_->setObjectName("sessionsMenu");
    // The menu takes the popover's colours, in light and dark alike.
    sessionsMenu_->setStyleSheet(
        QStringLiteral("QMenu{background:%1;color:%2;border:1px solid %3;padding:4px;}"
                       "QMenu::item{padding:4px 14px 4px 6px;border-radius:4px;}"
                       "QMenu::item:selected{background:%4;}")
            .arg(cssColor(Palette::card()), cssColor(Palette::text()),
                 cssColor(withAlpha(Palette::text(), 0.18)),
                 cssColor(withAlpha(Palette::text(), 0.1))));
    sessionsButton_->setMenu(sessionsMenu_);
    sessionsButton_->setPopupMode(QToolButton::InstantPopup);
    row->addWidget(sessionsButton_);
    row->addStretch(1);

    settingsButton_ =
        footerButton("settingsLink", "gearshape", QStringLiteral("Settings"), false, this);
    connect(settingsButton_, &QToolButton::clicked, this, &PopoverFooter::settingsRequested);
    row->addWidget(settingsButton_);

    forgetSpace_ = new QWidget(this);
    forgetSpace_->setObjectName("forgetSpace");
    forgetSpace_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(forgetSpace_, 1);
    deviceControl_ = new QWidget(this);
    deviceControl_->setObjectName("deviceControl");
    auto* device = new QHBoxLayout(deviceControl_);
    device->setContentsMargins(0, 0, 0, 0);
    device->setSpacing(0);
    forgetButton_ = footerButton("forgetButton", "person.crop.circle.badge.xmark",
                                 QStringLiteral("Forget"), false, deviceControl_);
    connect(forgetButton_, &QToolButton::clicked, this, &PopoverFooter::forgetAsked);
    device->addWidget(forgetButton_);
    forgetConfirm_ = new QWidget(deviceControl_);
    forgetConfirm_->setObjectName("forgetConfirmation");
    auto* confirm = new QHBoxLayout(forgetConfirm_);
    confirm->setContentsMargins(6, 0, 6, 0);
    confirm->setSpacing(6);
    yes_ = textButton("confirmForgetButton", "Forget", systemFont(11, QFont::DemiBold),
                      Palette::destructive(), forgetConfirm_);
    connect(yes_, &QToolButton::clicked, this, &PopoverFooter::forgetConfirmed);
    cancel_ = textButton("cancelForgetButton", "Cancel", systemFont(11), Palette::secondaryText(),
                         forgetConfirm_);
    connect(cancel_, &QToolButton::clicked, this, &PopoverFooter::forgetCancelled);
    confirm->addWidget(yes_);
    confirm->addWidget(cancel_);
    device->addWidget(forgetConfirm_);
    row->addWidget(deviceControl_);
    row->addStretch(1);

    quit_ = footerButton("quitButton", "power", std::nullopt, true, this);
    quit_->setToolTip("Quit Vantle");
    quit_->setAccessibleName("Quit Vantle");
    connect(quit_, &QToolButton::clicked, this, &PopoverFooter::quitRequested);
    row->addWidget(quit_);
}

void PopoverFooter::showSessions(const QList<SessionRow>& sessions) {
    sessionsMenu_->clear();
    if (sessions.isEmpty()) {
        sessionsMenu_->addAction(QStringLiteral("No active sessions"));
        return;
    }
    for (const auto& session : sessions) {
        QAction* entry = sessionsMenu_->addAction(menuEntryText(session));
        entry->setIcon(QIcon(symbolPixmap(menuEntrySymbol(session.state), 12, Palette::text(),
                                          devicePixelRatioF())));
        entry->setData(session.id);
    }
}

void PopoverFooter::showDeviceControl(qsizetype paired, const QString& firstName, bool confirming) {
    // A focused button that hides hands the focus to the next Tab stop, which
    // here is Quit: the focus moves to the button that takes the pressed
    // one's place before it hides (Cancel once asked, Forget once answered),
    // and to no button at all when the control goes.
    const bool focusHere = deviceControl_->isAncestorOf(QApplication::focusWidget());
    // While the question is asked it has the row to itself, with quit, so
    // that a phone's name fits.
    const bool asking = paired > 0 && confirming;
    sessionsButton_->setVisible(!asking);
    settingsButton_->setVisible(!asking);
    forgetSpace_->setVisible(paired > 0);
    if (paired == 0) {
        if (focusHere)
            window()->setFocus(Qt::OtherFocusReason);
        deviceControl_->setVisible(false);
    } else {
        // The words say what goes; a screen reader hears which phone each button is about.
        const QString target = forgetTarget(paired, firstName);
        // The answer that forgets is the question itself, so the row keeps its width.
        forgetTarget_ = target;
        showForgetQuestion();
        yes_->setToolTip(QStringLiteral("Forget %1?").arg(target));
        forgetButton_->setAccessibleName(QStringLiteral("Forget %1").arg(target));
        forgetButton_->setToolTip(QStringLiteral("Forget %1").arg(target));
        yes_->setAccessibleName(QStringLiteral("Yes, forget %1").arg(target));
        cancel_->setAccessibleName(QStringLiteral("Cancel, keep %1").arg(target));
        deviceControl_->setVisible(true);
        QWidget* const shown = confirming ? forgetConfirm_ : forgetButton_;
        QWidget* const hidden = confirming ? forgetButton_ : forgetConfirm_;
        shown->setVisible(true);
        QWidget* const focused = QApplication::focusWidget();
        if (focusHere && (focused == hidden || hidden->isAncestorOf(focused)))
            (confirming ? static_cast<QWidget*>(cancel_) : forgetButton_)
                ->setFocus(Qt::TabFocusReason);
        hidden->setVisible(false);
    }
}

QString PopoverFooter::menuEntryText(const SessionRow& session) {
    return session.name + QStringLiteral(" \u00B7 ") + session.stateName;
}

int PopoverFooter::forgetQuestionRoom() const {
    // The row's width less every other command and the button's own edges,
    // each measured as the button measures its text.
    const auto* row = static_cast<QHBoxLayout*>(layout());
    const auto* confirm = forgetConfirm_->layout();
    int taken = row->contentsMargins().left() + row->contentsMargins().right() +
                confirm->contentsMargins().left() + confirm->contentsMargins().right() +
                confirm->spacing();
    for (const QToolButton* command : {cancel_, quit_})
        taken += command->sizeHint().width();
    taken += yes_->sizeHint().width() -
             yes_->fontMetrics().size(Qt::TextShowMnemonic, yes_->text()).width();
    return width() - taken;
}

void PopoverFooter::showForgetQuestion() {
    if (!forgetTarget_.isEmpty())
        yes_->setText(
            forgetQuestionWithin(forgetTarget_, yes_->fontMetrics(), forgetQuestionRoom()));
}

void PopoverFooter::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Cut for the width the row has now, not the one it had when asked.
    showForgetQuestion();
}

QString PopoverFooter::forgetTarget(qsizetype paired, const QString& firstName) {
    if (paired > 1)
        return QStringLiteral("%1 phones").arg(paired);
    return firstName.isEmpty() ? QStringLiteral("1 phone") : quotedPhoneNameShown(firstName);
}

QString PopoverFooter::menuEntrySymbol(SessionState state) {
    if (state == SessionState::waitingForInput)
        return QStringLiteral("bell.fill");
    if (state == SessionState::running)
        return QStringLiteral("circle.fill");
    return QStringLiteral("circle");
}

} // namespace vantle
