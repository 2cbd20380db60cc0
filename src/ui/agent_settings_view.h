#pragma once

#include "runtime/cancel_token.h"

#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScreen;
class QScrollArea;

namespace vantle {

class AgentView;
class LoginItem;
class SymbolLabel;

// The settings window: identity, cmux socket access, terminal control,
// keep-awake, launch at login, revoking paired phones, and counts.
class AgentSettingsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSavedMarkMs = 2000;
    // The width it is drawn for at the desktop's usual font size.
    static constexpr int kDesignedWidth = 520;
    // Said once "Revoke All" was answered with revoking.
    static constexpr char kRevokedText[] =
        "Every paired phone was revoked: each must pair again with the code.";
    static constexpr QSize kMinimumSize{320, 240};

    AgentSettingsView(AgentView& view, LoginItem& loginItem, QWidget* parent = nullptr);
    ~AgentSettingsView() override;

    QString passwordDraft() const;
    bool passwordSaved() const { return passwordSaved_; }
    void savePassword();
    void refresh();

    static QString shortPublicKey(const QByteArray& rawKey);
    // The cmux status line: text and symbol.
    QString cmuxStatusText() const;
    // "Revoke All Paired Devices" was pressed and waits for its answer.
    bool revokeAsked() const;

protected:
    void setVisible(bool visible) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void build();
    void setPasswordSaved(bool saved);
    void showPlaceholderReadably();
    // Shows or hides what revoking did.
    void showRevoked(bool revoked);
    // The content's size within the screen the pointer is on, centred there
    // with room for a frame.
    void fitToScreen();
    QScreen* placingScreen() const;

    AgentView& view_;
    LoginItem& loginItem_;
    bool passwordSaved_ = false;
    bool fitted_ = false;
    CancelToken closing_; // ends the saved mark's wait with the view

    QScrollArea* scroll_ = nullptr;
    QLabel* deviceID_ = nullptr;
    SymbolLabel* routeIcon_ = nullptr;
    QLabel* routeProblems_ = nullptr;
    QLineEdit* password_ = nullptr;
    SymbolLabel* savedMark_ = nullptr;
    QPushButton* save_ = nullptr;
    SymbolLabel* cmuxIcon_ = nullptr;
    QLabel* cmuxStatus_ = nullptr;
    QCheckBox* terminalControl_ = nullptr;
    SymbolLabel* installIcon_ = nullptr;
    QLabel* installProblems_ = nullptr;
    SymbolLabel* keepAwakeIcon_ = nullptr;
    QLabel* keepAwakeProblems_ = nullptr;
    QCheckBox* keepAwake_ = nullptr;
    QCheckBox* launchAtLogin_ = nullptr;
    QLabel* publicKey_ = nullptr;
    QPushButton* revoke_ = nullptr;
    QWidget* revokeConfirm_ = nullptr;
    QWidget* revokeDone_ = nullptr;
    SymbolLabel* revokeDoneIcon_ = nullptr;
    QLabel* activeSessions_ = nullptr;
    QLabel* connectedDevices_ = nullptr;
};

} // namespace vantle
