#include "ui/consent_card.h"

#include "app/agent_view.h"
#include "ui/card_parts.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace vantle {

ConsentCard::ConsentCard(QWidget* parent) : QWidget(parent) {
    setObjectName("consentCard");
    auto* card = new RoundedBox(8);
    card->setObjectName("consentCardBox");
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
                              QStringLiteral("Adds a short block to your shell config (e.g. "
                                             "**.zshrc**) so running **%1** auto-connects.")
                                  .arg(exampleAgentCommands().join(QStringLiteral(" / "))),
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
    auto* enable = filledButton("enableButton", "Enable", systemFont(11, QFont::DemiBold),
                                accentColor(), Qt::white, card);
    enable->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A screen reader hears what each button does, not only its verb.
    enable->setAccessibleName(QStringLiteral("Enable terminal control"));
    connect(enable, &QPushButton::clicked, this, &ConsentCard::enableRequested);
    buttons->addWidget(enable, 1);
    auto* notNow = borderedButton("notNowButton", "Not now", systemFont(11), card);
    notNow->setAccessibleName(QStringLiteral("Not now, leave terminal control off"));
    connect(notNow, &QPushButton::clicked, this, &ConsentCard::dismissed);
    buttons->addWidget(notNow);
    column->addLayout(buttons);

    column->addWidget(wrappedLabel("consentFootnote",
                                   "After enabling, open a new terminal tab to activate.",
                                   systemFont(9.5), Palette::muted(), card));
    padCard(this, card, 12, 8);
}

} // namespace vantle
