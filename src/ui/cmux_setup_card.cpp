#include "ui/cmux_setup_card.h"

#include "ui/card_parts.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/symbols.h"
#include "ui/widgets.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace vantle {

CmuxSetupCard::CmuxSetupCard(QWidget* parent) : QWidget(parent) {
    setObjectName("cmuxSetupCard");
    auto* card = new RoundedBox(8);
    card->setObjectName("cmuxSetupCardBox");
    const QColor caution = cautionColor();
    card->setColors(withAlpha(caution, 0.08), withAlpha(caution, 0.25), 1, true);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);
    column->addLayout(cardTitleRow("cmux", "exclamationmark.triangle.fill", caution,
                                   "cmux setup required", card));
    column->addWidget(wrappedLabel(
        "cmuxExplanation",
        "cmux is running, but it isn't letting Vantle read its sessions. Turn on its control "
        "socket \u2014 that's how Vantle sees your agents and answers their prompts.",
        systemFont(11), Palette::secondaryText(), card));
    auto* steps = new QVBoxLayout;
    steps->setSpacing(4);
    // The settings shortcut is a macOS key name; here the menu is named.
    const QString texts[] = {"Open **cmux** \u2192 **Settings** \u2192 **Security**",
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
                              accentColor(), Qt::white, card);
    open->setIcon(QIcon(symbolPixmap("gear", 12, Qt::white, devicePixelRatioF())));
    connect(open, &QPushButton::clicked, this, &CmuxSetupCard::openSettings);
    column->addWidget(open);
    padCard(this, card, 12, 8);
}

} // namespace vantle
