#pragma once

#include "runtime/cancel_token.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <functional>

class QGraphicsOpacityEffect;
class QMenu;
class QPropertyAnimation;
class QScrollArea;
class QVBoxLayout;

namespace vantle {

class AgentView;
class CmuxSetupCard;
class ConsentCard;
class Divider;
class PairingApprovalCard;
class PairingCodeCard;
class PopoverFooter;
class PopoverHeader;
class SessionsList;

// The window that opens from the tray icon: header with the connection
// status, pairing approval cards, the terminal-control consent card, the
// pairing code / sessions / cmux / empty section, and the footer commands.
// Each card is its own unit; this one stacks them and holds the view state.
// Where no tray host is, it is an ordinary window titled "Vantle".
class MenuBarPopover : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 300;
    // kWidth at the desktop's font size.
    static int contentWidth();
    static constexpr int kFadeMs = 200;
    static constexpr int kBringToFrontMs = 180;
    // How long the notice of two crossed pairing requests stays.
    static constexpr int kCrossedNoticeMs = 8000;
    // Room kept around a control scrolled into view.
    static constexpr int kFocusMargin = 8;

    // Quit asks the view; `openSettings` shows the settings window.
    MenuBarPopover(AgentView& view, std::function<void()> openSettings, QWidget* parent = nullptr);
    ~MenuBarPopover() override;

    bool showPairingCode() const { return showPairingCode_; }
    bool confirmForget() const { return confirmForget_; }
    // "Not now" hides the consent card until the popover is next opened;
    // after that it comes below the sessions for the rest of the run.
    bool consentDismissed() const { return consentDismissed_; }

    QString statusText() const;
    bool crossedNoticeShown() const;
    // Further requests were turned away, as many as are held waiting.
    bool turnedAwayNoticeShown() const;
    void dismissCrossedNotice();
    void togglePairingCode();
    // Shows the popover below (or above) `anchor`, the tray icon's area,
    // never over it and within the screen; an empty area means the cursor's
    // position.
    void toggleAt(const QRect& anchor);
    void refresh();
    // Where no tray host is, the popover is an ordinary window titled
    // "Vantle"; closing it leaves the agent running.
    void setStandalone(bool standalone);
    bool standalone() const { return standalone_; }
    void showStandalone();
    // The tallest the cards between header and footer may be; beyond it they
    // scroll. 0: as tall as they are.
    void setBodyLimit(int height);

    QPropertyAnimation* fadeAnimation() const { return fade_; }
    QMenu* sessionsMenu() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void build();
    // Two phones asked to pair at once and both were declined: said for a
    // few seconds, or until dismissed.
    void showCrossedNotice();
    // The notice's time starts once it is in view in a shown popover.
    void timeCrossedNotice();
    void rebuildApprovalCards();
    // Scrolls the body so that `card` can be answered knowingly: all of it
    // when it fits, else its tag, the phone's name and its buttons, and
    // `focused` (one of its buttons) in any case.
    void revealCard(PairingApprovalCard* card, QWidget* focused = nullptr);
    // The card's tag (its title when there is none) and phone name show in the body.
    bool identityInView(const PairingApprovalCard* card) const;
    // The focus leaves an answer button whose card's tag or name is out of view.
    void dropAnswerOutOfView();
    // A card or notice that just came, once the body is laid out for it.
    void revealArrival();
    // Tab goes as the eye does: the approval cards first, then the rest from
    // top to bottom, whatever order its parts were made in.
    void orderFocusChain();
    // Puts the consent card above the sessions or below them.
    void placeConsent();
    void openSettingsNow();
    void fade();
    void fitBody();
    // The popover's height without the body.
    int frameHeight() const;

    AgentView& view_;
    std::function<void()> openSettings_;

    bool showPairingCode_ = false;
    bool confirmForget_ = false;
    bool consentDismissed_ = false;
    // "Not now" was pressed in this run: the card comes after the sessions.
    bool consentBelow_ = false;
    // The body cannot hold the card and the sessions above the fold.
    bool consentCrowds_ = false;
    bool consentPlacedBelow_ = false;
    bool standalone_ = false;
    int bodyLimit_ = 0;

    QVBoxLayout* layout_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    PopoverHeader* header_ = nullptr;
    QScrollArea* body_ = nullptr;
    QWidget* bodyContent_ = nullptr;
    QWidget* crossedNotice_ = nullptr;
    Divider* crossedDivider_ = nullptr;
    CancelToken crossedNoticeTimer_;
    // Shown, but not yet in view: its time has not started.
    bool crossedNoticeUnseen_ = false;
    QWidget* turnedAwayNotice_ = nullptr;
    // What came while the popover showed: brought into view.
    QPointer<QWidget> arrival_;
    QWidget* approvals_ = nullptr;
    QList<QUuid> approvalIDs_;
    QList<PairingApprovalCard*> approvalCards_;
    // The answer the focus left as its card scrolled away; Tab goes on from it.
    QPointer<QWidget> droppedAnswer_;
    Divider* approvalDivider_ = nullptr;
    ConsentCard* consent_ = nullptr;
    Divider* consentDivider_ = nullptr;
    QWidget* middle_ = nullptr;
    PairingCodeCard* pairingCard_ = nullptr;
    SessionsList* sessionsList_ = nullptr;
    CmuxSetupCard* cmuxCard_ = nullptr;
    QWidget* emptyHint_ = nullptr;
    PopoverFooter* footer_ = nullptr;
    QGraphicsOpacityEffect* fadeEffect_ = nullptr;
    QPropertyAnimation* fade_ = nullptr;
};

} // namespace vantle
