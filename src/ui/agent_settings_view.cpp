#include "ui/agent_settings_view.h"

#include "app/agent_view.h"
#include "platform/login_item.h"
#include "runtime/clock.h"
#include "ui/accessibility.h"
#include "ui/card_parts.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/symbols.h"
#include "ui/widgets.h"

#include <QCheckBox>
#include <QCursor>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

namespace vantle {

namespace {

// The settings follow the popover's appearance and palette. Each label keeps
// the name of its colour, so that a change of appearance draws it again.
enum class Tone { text, secondary, attention, active };
constexpr char kToneProperty[] = "tone";

QColor toneColor(Tone tone) {
    switch (tone) {
    case Tone::secondary: return Palette::secondaryText();
    case Tone::attention: return Palette::attention();
    case Tone::active: return Palette::active();
    case Tone::text: break;
    }
    return Palette::text();
}

QColor secondary(const QWidget*) {
    return toneColor(Tone::secondary);
}

QLabel* setTone(QLabel* label, Tone tone) {
    label->setProperty(kToneProperty, int(tone));
    styleLabel(label, label->font(), toneColor(tone));
    return label;
}

QLabel* tonedLabel(const QString& name, const QString& text, const QFont& font, Tone tone,
                   QWidget* parent) {
    return setTone(makeLabel(name, text, font, toneColor(tone), parent), tone);
}

QString settingsStyleSheet() {
    // Group titles are bold through the style sheet, which children do not
    // inherit: values and buttons keep their own weight.
    return QStringLiteral(
               "#settingsWindow,#settingsContent{background:%1;color:%2;}"
               "QScrollArea{background:%1;border:none;}"
               "QGroupBox{background:%3;border:1px solid %4;border-radius:8px;"
               "margin-top:24px;padding:10px 4px 4px 4px;font-weight:600;font-size:%10pt;color:%2;}"
               "QGroupBox::title{subcontrol-origin:margin;left:6px;top:2px;padding:0 2px;color:%2;}"
               // Labels take their colours from their palettes (setTone): a
               // colour here would win over every one of them.
               "QLabel{background:transparent;}"
               "QCheckBox{color:%2;background:transparent;}"
               // The field's text colours come from its palette (below).
               "QLineEdit{background:%5;border:1px solid %4;border-radius:5px;"
               "padding:4px 6px;}"
               "QLineEdit:focus{border:2px solid %6;padding:3px 5px;}"
               // Every Tab stop keeps a clear border that the focus colours,
               // so the ring shows without moving anything.
               "QCheckBox,#deviceID{border:2px solid transparent;border-radius:4px;}"
               "QCheckBox:focus,#deviceID:focus{border-color:%6;}"
               "QPushButton{background:%5;color:%2;border:1px solid %4;border-radius:5px;"
               "padding:4px 12px;}"
               "QPushButton:focus{border:2px solid %6;padding:3px 11px;}"
               "QPushButton:disabled{color:%7;}"
               "QPushButton[destructive=\"true\"]{color:%9;}"
               "QCheckBox::indicator{width:14px;height:14px;border:1px solid %7;"
               "border-radius:3px;background:%5;}"
               "QCheckBox::indicator:checked{background:%8;border-color:%8;}")
               .arg(cssColor(Palette::background()), cssColor(Palette::text()),
                    cssColor(Palette::card()), cssColor(withAlpha(Palette::text(), 0.15)),
                    cssColor(Palette::inset()), cssColor(focusRingColor()),
                    cssColor(Palette::muted()), cssColor(accentColor()),
                    cssColor(Palette::destructive()))
               .arg(systemFont(13).pointSizeF()) +
           thinScrollBarStyle(withAlpha(Palette::text(), 0.3));
}

QLabel* helpText(const QString& name, const QString& text, QWidget* parent) {
    QLabel* label = tonedLabel(name, boldRunsToHtml(text), systemFont(11), Tone::secondary, parent);
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    return label;
}

// An orange warning sign beside a wrapped text, named `name`Icon and `name`Problems.
QHBoxLayout* warningRow(const QString& name, QWidget* parent, SymbolLabel*& icon, QLabel*& text) {
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    icon = new SymbolLabel("exclamationmark.triangle.fill", 13, Palette::attention(), parent);
    icon->setObjectName(name + "ProblemsIcon");
    row->addWidget(icon, 0, Qt::AlignTop);
    text = tonedLabel(name + "Problems", QString(), systemFont(11), Tone::attention, parent);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    return row;
}

QGroupBox* section(const QString& name, const QString& title, QWidget* parent) {
    auto* box = new QGroupBox(title, parent);
    box->setObjectName(name);
    return box;
}

QCoro::Task<void> hideSavedMarkLater(QPointer<AgentSettingsView> view, CancelToken closing,
                                     std::function<void(AgentSettingsView*)> hide) {
    auto sleeping = Clock::current().sleep(Duration(AgentSettingsView::kSavedMarkMs), closing);
    if (co_await sleeping && view)
        hide(view);
}

} // namespace

AgentSettingsView::AgentSettingsView(AgentView& view, LoginItem& loginItem, QWidget* parent)
    : QWidget(parent), view_(view), loginItem_(loginItem) {
    playAccessibleRole(staticMetaObject, QAccessible::Dialog);
    build();
}

AgentSettingsView::~AgentSettingsView() {
    closing_.cancel();
}

void AgentSettingsView::build() {
    setObjectName("settingsWindow");
    setStyleSheet(settingsStyleSheet());
    setWindowTitle(QStringLiteral("Vantle Settings"));
    // A window of its own closes as the desktop's others do.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &QWidget::close);
    }
    // Sized to its content within the screen when shown; smaller by hand,
    // with the rest scrolled to.
    setMinimumSize(kMinimumSize);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("settingsScroll");
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // No Tab stop of its own: the first focus is the first control, and a
    // focused control is scrolled into view.
    scroll_->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll_);
    auto* content = new QWidget(scroll_);
    content->setObjectName("settingsContent");
    scroll_->setWidget(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    const QFont body = systemFont(13);
    // A row's label, which names its value for a screen reader too.
    const auto rowLabel = [&](const QString& text, QWidget* parent, QWidget* value = nullptr) {
        QLabel* label = tonedLabel(QString(), text, body, Tone::text, parent);
        if (value) {
            // The value is labelled by its row and read after it; one that
            // takes the focus is named by it as well.
            label->setBuddy(value);
            value->raise();
            if (value->focusPolicy() & Qt::TabFocus)
                value->setAccessibleName(text);
        }
        return label;
    };

    // Connection
    auto* connection = section("connectionSection", "Connection", content);
    auto* connectionForm = new QFormLayout(connection);
    deviceID_ = tonedLabel("deviceID", QString(), systemFont(11, QFont::Normal, true), Tone::text,
                           connection);
    // Copied from the keyboard as well: Tab reaches it, and its text is
    // selected with the focus.
    deviceID_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    deviceID_->setFocusPolicy(Qt::StrongFocus);
    connectionForm->addRow(rowLabel("Device ID", connection, deviceID_), deviceID_);
    // Why phones cannot reach or find this machine; hidden while nothing keeps them.
    connectionForm->addRow(warningRow("localRoute", connection, routeIcon_, routeProblems_));
    routeProblems_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(connection);

    // cmux
    auto* cmux = section("cmuxSection", "cmux", content);
    auto* cmuxColumn = new QVBoxLayout(cmux);
    cmuxColumn->setSpacing(10);
    cmuxColumn->setContentsMargins(12, 16, 12, 16);
    auto* helpRow = new QHBoxLayout;
    helpRow->setSpacing(8);
    auto* terminalIcon = new SymbolLabel("terminal.fill", 16, secondary(this), cmux);
    helpRow->addWidget(terminalIcon, 0, Qt::AlignTop);
    auto* helpColumn = new QVBoxLayout;
    helpColumn->setSpacing(3);
    helpColumn->addWidget(tonedLabel("cmuxHelpTitle", "cmux socket access",
                                     systemFont(13, QFont::Medium), Tone::text, cmux));
    helpColumn->addWidget(helpText(
        "cmuxHelpOpen", "Open **cmux Settings** \u2192 Security, then choose one of:", cmux));
    helpColumn->addWidget(
        helpText("cmuxHelpOpenSocket",
                 "\u2022 **Open socket** \u2014 no password, any local process connects", cmux));
    helpColumn->addWidget(
        helpText("cmuxHelpPassword",
                 "\u2022 **Socket password** \u2014 enter the same password below", cmux));
    helpRow->addLayout(helpColumn, 1);
    cmuxColumn->addLayout(helpRow);
    auto* line = new Divider(cmux);
    line->setObjectName("cmuxDivider");
    line->setColor(withAlpha(Palette::text(), 0.15));
    cmuxColumn->addWidget(line);
    // The field has the section's width to itself, so that its placeholder
    // shows whole on a small or scaled screen; "Save" ends the status line
    // below it.
    password_ = new QLineEdit(cmux);
    password_->setObjectName("cmuxPassword");
    password_->setEchoMode(QLineEdit::Password);
    password_->setPlaceholderText("Socket password (leave blank for open socket)");
    // Named by its own words, not by the section it is in.
    password_->setAccessibleName(QStringLiteral("Socket password"));
    password_->setAccessibleDescription(
        QStringLiteral("The password set in cmux Settings; leave blank for an open socket"));
    password_->setFont(systemFont(12, QFont::Normal, true));
    showPlaceholderReadably();
    cmuxColumn->addWidget(password_);
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    cmuxIcon_ = new SymbolLabel("minus.circle", 13, secondary(this), cmux);
    cmuxIcon_->setObjectName("cmuxStatusIcon");
    statusRow->addWidget(cmuxIcon_);
    cmuxStatus_ = tonedLabel("cmuxStatusText", QString(), systemFont(11), Tone::secondary, cmux);
    statusRow->addWidget(cmuxStatus_, 1);
    savedMark_ = new SymbolLabel("checkmark.circle.fill", 16, Palette::active(), cmux);
    savedMark_->setObjectName("passwordSavedMark");
    savedMark_->setVisible(false);
    statusRow->addWidget(savedMark_);
    save_ = new QPushButton("Save", cmux);
    save_->setObjectName("savePasswordButton");
    save_->setAutoDefault(false);
    save_->setAccessibleName(QStringLiteral("Save socket password"));
    statusRow->addWidget(save_);
    cmuxColumn->addLayout(statusRow);
    connect(password_, &QLineEdit::textChanged, this, &AgentSettingsView::refresh);
    // Return in the field presses "Save", the field's default button.
    connect(password_, &QLineEdit::returnPressed, this, [this] {
        if (save_->isEnabled())
            save_->click();
    });
    connect(save_, &QPushButton::clicked, this, &AgentSettingsView::savePassword);
    column->addWidget(cmux);

    // Terminal control
    auto* terminal = section("terminalControlSection", "Terminal control", content);
    auto* terminalColumn = new QVBoxLayout(terminal);
    terminalControl_ = new TickCheckBox("Enable terminal control", terminal);
    terminalControl_->setObjectName("terminalControlToggle");
    terminalControl_->setFont(body);
    connect(terminalControl_, &QCheckBox::clicked, this, [this](bool on) {
        view_.setTerminalControl(on);
        refresh();
    });
    terminalColumn->addWidget(terminalControl_);
    terminalColumn->addWidget(helpText(
        "terminalControlHelp",
        QStringLiteral("Adds a shell snippet that auto-wraps %1 with ptw, and registers a "
                       "Claude Code hook for phone notifications. Off \u2192 Vantle leaves your "
                       "shell config and hooks untouched (and can only observe sessions you wrap "
                       "manually with `ptw`).")
            .arg(exampleAgentCommands().join(QLatin1Char('/'))),
        terminal));
    // What the installers could not do, with the reason; hidden when nothing failed.
    terminalColumn->addLayout(warningRow("install", terminal, installIcon_, installProblems_));
    column->addWidget(terminal);

    // Keep Awake
    auto* awake = section("keepAwakeSection", "Keep Awake", content);
    auto* awakeColumn = new QVBoxLayout(awake);
    keepAwake_ = new TickCheckBox("Keep this computer awake (Ardenta)", awake);
    keepAwake_->setObjectName("keepAwakeToggle");
    keepAwake_->setFont(body);
    connect(keepAwake_, &QCheckBox::clicked, this, [this](bool on) {
        view_.setKeepAwake(on);
        refresh();
    });
    awakeColumn->addWidget(keepAwake_);
    // Why the box stays unticked when the machine could not be kept awake.
    awakeColumn->addLayout(warningRow("keepAwake", awake, keepAwakeIcon_, keepAwakeProblems_));
    awakeColumn->addWidget(helpText(
        "keepAwakeHelp",
        "Prevents idle sleep so agents keep running while you're away. The phone can also arm it "
        "with a timer. Closing a laptop's lid is handled by the system (logind's lid switch "
        "setting), which this does not stop: the laptop suspends if the system is set to.",
        awake));
    column->addWidget(awake);

    // Behavior
    auto* behavior = section("behaviorSection", "Behavior", content);
    auto* behaviorColumn = new QVBoxLayout(behavior);
    launchAtLogin_ = new TickCheckBox("Launch at Login", behavior);
    launchAtLogin_->setObjectName("launchAtLoginToggle");
    launchAtLogin_->setFont(body);
    connect(launchAtLogin_, &QCheckBox::clicked, this, [this](bool on) {
        // A failure is not reported: the toggle shows what the entry says.
        if (on)
            loginItem_.registerItem();
        else
            loginItem_.unregisterItem();
        refresh();
    });
    behaviorColumn->addWidget(launchAtLogin_);
    column->addWidget(behavior);

    // Security
    auto* security = section("securitySection", "Security", content);
    auto* securityForm = new QFormLayout(security);
    publicKey_ = tonedLabel("publicKey", QString(), systemFont(11, QFont::Normal, true), Tone::text,
                            security);
    securityForm->addRow(rowLabel("Public Key", security, publicKey_), publicKey_);
    revoke_ = new QPushButton("Revoke All Paired Devices", security);
    revoke_->setObjectName("revokeAllButton");
    revoke_->setAutoDefault(false);
    revoke_->setProperty("destructive", true);
    securityForm->addRow(revoke_);
    // Asked first, as Forget in the popover is: every phone would have to pair again.
    revokeConfirm_ = new QWidget(security);
    revokeConfirm_->setObjectName("revokeConfirmation");
    auto* confirmRow = new QHBoxLayout(revokeConfirm_);
    confirmRow->setContentsMargins(0, 0, 0, 0);
    confirmRow->setSpacing(8);
    confirmRow->addWidget(
        tonedLabel("revokeQuestion", "Revoke every paired phone?", body, Tone::text, security));
    confirmRow->addStretch(1);
    auto* confirmRevoke = new QPushButton("Revoke All", revokeConfirm_);
    confirmRevoke->setObjectName("confirmRevokeButton");
    confirmRevoke->setAutoDefault(false);
    confirmRevoke->setProperty("destructive", true);
    auto* cancelRevoke = new QPushButton("Cancel", revokeConfirm_);
    cancelRevoke->setObjectName("cancelRevokeButton");
    cancelRevoke->setAutoDefault(false);
    confirmRow->addWidget(confirmRevoke);
    confirmRow->addWidget(cancelRevoke);
    revokeConfirm_->setVisible(false);
    securityForm->addRow(revokeConfirm_);
    // What the answer did, said until the window closes: shown beside the
    // button, and heard with the button, where the focus goes back to.
    revokeDone_ = new QWidget(security);
    revokeDone_->setObjectName("revokeDone");
    auto* doneRow = new QHBoxLayout(revokeDone_);
    doneRow->setContentsMargins(0, 0, 0, 0);
    doneRow->setSpacing(6);
    revokeDoneIcon_ = new SymbolLabel("checkmark.circle.fill", 13, Palette::active(), revokeDone_);
    doneRow->addWidget(revokeDoneIcon_, 0, Qt::AlignTop);
    auto* doneText =
        tonedLabel("revokeDoneText", kRevokedText, systemFont(11), Tone::text, revokeDone_);
    doneText->setWordWrap(true);
    doneRow->addWidget(doneText, 1);
    revokeDone_->setVisible(false);
    securityForm->addRow(revokeDone_);
    connect(revoke_, &QPushButton::clicked, this, [this, cancelRevoke] {
        showRevoked(false);
        // The focus goes to the answer that keeps the phones before the
        // pressed button hides, so that it never falls to another control.
        revokeConfirm_->setVisible(true);
        cancelRevoke->setFocus(Qt::TabFocusReason);
        revoke_->setVisible(false);
    });
    const auto answered = [this](bool revoke) {
        if (revoke)
            view_.revokeAllPairings();
        showRevoked(revoke);
        revoke_->setVisible(true);
        revoke_->setFocus(Qt::TabFocusReason);
        revokeConfirm_->setVisible(false);
        refresh();
    };
    connect(confirmRevoke, &QPushButton::clicked, this, [answered] { answered(true); });
    connect(cancelRevoke, &QPushButton::clicked, this, [answered] { answered(false); });
    column->addWidget(security);

    // About
    auto* about = section("aboutSection", "About", content);
    auto* aboutForm = new QFormLayout(about);
    auto* version = tonedLabel("version", view_.machine().version, body, Tone::text, about);
    aboutForm->addRow(rowLabel("Version", about, version), version);
    activeSessions_ = tonedLabel("activeSessions", QString(), body, Tone::text, about);
    aboutForm->addRow(rowLabel("Active Sessions", about, activeSessions_), activeSessions_);
    connectedDevices_ = tonedLabel("connectedDevices", QString(), body, Tone::text, about);
    aboutForm->addRow(rowLabel("Connected Devices", about, connectedDevices_), connectedDevices_);
    column->addWidget(about);
    column->addStretch(1);

    for (const auto signal :
         {&AgentView::routesChanged, &AgentView::sessionsChanged, &AgentView::settingsChanged})
        connect(&view_, signal, this, &AgentSettingsView::refresh);
    connect(&AppearanceState::shared(), &AppearanceState::changed, this, [this] {
        setStyleSheet(settingsStyleSheet());
        showPlaceholderReadably();
        for (QLabel* label : findChildren<QLabel*>()) {
            const QVariant tone = label->property(kToneProperty);
            if (tone.isValid())
                setTone(label, Tone(tone.toInt()));
        }
        revokeDoneIcon_->setColor(Palette::active());
        refresh();
    });
    password_->setText(view_.settings().cmuxPassword);
    refresh();
}

QString AgentSettingsView::passwordDraft() const {
    return password_->text();
}

QString AgentSettingsView::shortPublicKey(const QByteArray& rawKey) {
    return QString::fromLatin1(rawKey.toBase64()).left(24) + QChar(0x2026);
}

QString AgentSettingsView::cmuxStatusText() const {
    return cmuxStatus_->text();
}

void AgentSettingsView::setPasswordSaved(bool saved) {
    passwordSaved_ = saved;
    savedMark_->setVisible(saved);
}

void AgentSettingsView::savePassword() {
    view_.setCmuxPassword(passwordDraft());
    setPasswordSaved(true);
    hideSavedMarkLater(this, closing_,
                       [](AgentSettingsView* view) { view->setPasswordSaved(false); });
    refresh();
}

bool AgentSettingsView::revokeAsked() const {
    return revokeConfirm_->isVisibleTo(this);
}

void AgentSettingsView::showRevoked(bool revoked) {
    revokeDone_->setVisible(revoked);
    revoke_->setAccessibleDescription(revoked ? kRevokedText : QString());
}

void AgentSettingsView::keyPressEvent(QKeyEvent* event) {
    // Buttons outside a dialog ignore Return: the focused one takes it here.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        auto* focused = qobject_cast<QPushButton*>(focusWidget());
        if (focused && isAncestorOf(focused) && focused->isEnabled()) {
            focused->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void AgentSettingsView::showPlaceholderReadably() {
    // A style sheet's text colour draws the placeholder at half its opacity,
    // and this Qt reads no placeholder colour from it: the palette gives both.
    QPalette colors = password_->palette();
    colors.setColor(QPalette::Text, Palette::text());
    colors.setColor(QPalette::PlaceholderText, Palette::muted());
    password_->setPalette(colors);
}

void AgentSettingsView::setVisible(bool visible) {
    // Placed before the first showing, while the window has no frame yet: a
    // position given then is the frame's, and the window manager puts the
    // frame there (moved once shown, it would be the contents'). The window
    // keeps its place and size at later openings.
    if (visible && !fitted_ && isHidden()) {
        ensurePolished();
        fitToScreen();
        fitted_ = true;
    }
    QWidget::setVisible(visible);
}

QScreen* AgentSettingsView::placingScreen() const {
    if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos()))
        return screen;
    return QGuiApplication::primaryScreen();
}

void AgentSettingsView::fitToScreen() {
    const QScreen* screen = placingScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    QWidget* content = scroll_->widget();
    // The designed width, wider for a larger font or content that needs it;
    // as tall as the content is at that width.
    const int scrollBar = scroll_->verticalScrollBar()->sizeHint().width();
    int width = std::max(qRound(kDesignedWidth * desktopFontScale()),
                         content->minimumSizeHint().width() + scrollBar);
    width = std::min(width, available.width() - kWindowFrameAllowance);
    const int wanted = content->hasHeightForWidth() ? content->heightForWidth(width - scrollBar)
                                                    : content->sizeHint().height();
    const int height = std::min(wanted, available.height() - kWindowFrameAllowance);
    resize(std::max(width, minimumWidth()), std::max(height, minimumHeight()));
    // Centred with the room a frame takes; the point is the frame's.
    move(available.left() +
             std::max(0, (available.width() - this->width() - kWindowFrameAllowance) / 2),
         available.top() +
             std::max(0, (available.height() - this->height() - kWindowFrameAllowance) / 2));
}

void AgentSettingsView::showEvent(QShowEvent* event) {
    // Sent before the window is mapped: the window manager sizes it from this.
    giveWindowZeroBaseSize(this);
    password_->setText(view_.settings().cmuxPassword);
    refresh();
    if (!event->spontaneous()) {
        // Every opening starts at the top, on the first control.
        scroll_->verticalScrollBar()->setValue(0);
        deviceID_->setFocus(Qt::OtherFocusReason);
    }
    QWidget::showEvent(event);
}

void AgentSettingsView::hideEvent(QHideEvent* event) {
    // A question left open is not what the next opening shows.
    if (!event->spontaneous() && revokeAsked()) {
        revokeConfirm_->setVisible(false);
        revoke_->setVisible(true);
    }
    if (!event->spontaneous())
        showRevoked(false);
    QWidget::hideEvent(event);
}

void AgentSettingsView::refresh() {
    const AgentView::Machine machine = view_.machine();
    const AgentView::Routes routes = view_.routes();
    const AgentView::Settings settings = view_.settings();
    const AgentView::Sessions sessions = view_.sessions();
    if (!machine.deviceID.isNull()) {
        deviceID_->setText(machine.deviceID.toString(QUuid::WithoutBraces).toUpper());
        // Named "Device ID" by its row; the id itself is what is read after.
        deviceID_->setAccessibleDescription(deviceID_->text());
        publicKey_->setText(shortPublicKey(machine.publicKey));
    }
    // What cannot be kept across a restart shows beside why phones cannot connect.
    QStringList routeProblems = routes.problems();
    for (QString& problem : routeProblems)
        problem[0] = problem[0].toUpper();
    routeProblems_->setText(routeProblems.join(QLatin1Char('\n')));
    for (SymbolLabel* sign : {routeIcon_, installIcon_})
        sign->setColor(Palette::attention());
    savedMark_->setColor(Palette::active());
    routeProblems_->setVisible(!routeProblems.isEmpty());
    routeIcon_->setVisible(!routeProblems.isEmpty());
    const bool changed = passwordDraft() != settings.cmuxPassword;
    // A focused button that is disabled hands the focus to the next control;
    // it stays with the field instead.
    if (!changed && save_->hasFocus())
        password_->setFocus(Qt::OtherFocusReason);
    save_->setEnabled(changed);

    if (sessions.cmuxAccessDenied) {
        cmuxStatus_->setText("Access denied \u2014 set up socket access in cmux Settings");
        cmuxIcon_->setSymbol("exclamationmark.triangle.fill");
        cmuxIcon_->setColor(Palette::attention());
        setTone(cmuxStatus_, Tone::attention);
    } else if (sessions.cmuxSocketFound) {
        cmuxStatus_->setText("Connected");
        cmuxIcon_->setSymbol("checkmark.circle.fill");
        cmuxIcon_->setColor(Palette::active());
        setTone(cmuxStatus_, Tone::active);
    } else {
        cmuxStatus_->setText("cmux not running");
        cmuxIcon_->setSymbol("minus.circle");
        cmuxIcon_->setColor(secondary(this));
        setTone(cmuxStatus_, Tone::secondary);
    }

    terminalControl_->setChecked(settings.terminalControl);
    const QString problems = settings.installProblems;
    installProblems_->setText(problems.isEmpty() ? QString()
                                                 : QStringLiteral("Not fully set up: ") + problems);
    installProblems_->setVisible(!problems.isEmpty());
    installIcon_->setVisible(!problems.isEmpty());
    keepAwake_->setChecked(settings.keepAwake);
    const QString refused = settings.keepAwake ? QString() : settings.keepAwakeProblem;
    keepAwakeProblems_->setText(
        refused.isEmpty() ? QString()
                          : QStringLiteral("Cannot keep this computer awake: ") + refused);
    const bool told = keepAwakeProblems_->isVisibleTo(this);
    keepAwakeProblems_->setVisible(!refused.isEmpty());
    keepAwakeIcon_->setVisible(!refused.isEmpty());
    // Said where the user just pressed: in view with the box.
    if (!told && !refused.isEmpty() && keepAwake_->hasFocus())
        scroll_->ensureWidgetVisible(keepAwakeProblems_, 0, 8);
    launchAtLogin_->setChecked(loginItem_.status() == LoginItem::Status::enabled);
    activeSessions_->setText(QString::number(sessions.active()));
    connectedDevices_->setText(QString::number(routes.connectedPhones));
}

} // namespace vantle
