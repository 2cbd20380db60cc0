#include "ui/pairing_code_card.h"

#include "ui/card_parts.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/widgets.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vantle {

PairingCodeCard::PairingCodeCard(QWidget* parent) : QWidget(parent) {
    setObjectName("pairingCodeCard");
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
    machineName_ =
        makeLabel("machineName", QString(), systemFont(12, QFont::DemiBold), Palette::text(), card);
    machineName_->setAlignment(Qt::AlignHCenter);
    machineName_->setWordWrap(true);
    column->addWidget(machineName_);
    auto* box = new RoundedBox(12, card);
    box->setObjectName("codeBox");
    box->setColors(Palette::inset(), Palette::hairline());
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(22, 12, 22, 12);
    code_ = makeLabel("pairingCode", QString(), systemFont(30, QFont::Bold, true, 8),
                      Palette::text(), box);
    code_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    code_->setMinimumHeight(code_->fontMetrics().height());
    boxLayout->addWidget(code_);
    column->addWidget(box, 0, Qt::AlignHCenter);
    auto* instructions = wrappedLabel("pairingInstructions",
                                      "Type this code in the Vantle app to pair this computer.",
                                      systemFont(10), Palette::muted(), card);
    instructions->setAlignment(Qt::AlignHCenter);
    column->addWidget(instructions);
    padCard(this, card, 12, 8);
}

void PairingCodeCard::showCode(const QString& machineName, const QString& code) {
    machineName_->setText(machineName);
    code_->setText(code);
}

} // namespace vantle
