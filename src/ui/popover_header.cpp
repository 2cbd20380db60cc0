#include "ui/popover_header.h"

#include "ui/brand_dot.h"
#include "ui/card_parts.h"
#include "ui/fonts.h"
#include "ui/menu_bar_logo.h"
#include "ui/palette.h"
#include "ui/symbols.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace vantle {

PopoverHeader::PopoverHeader(QWidget* parent) : QWidget(parent) {
    setObjectName("header");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 11, 14, 11);
    column->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    column->addLayout(row);
    row->setSpacing(8);
    auto* logo = new QLabel(this);
    logo->setObjectName("headerLogo");
    const QPixmap image = menuBarLogoImage(Palette::text(), 15, devicePixelRatioF());
    logo->setPixmap(!image.isNull() ? image
                                    : symbolPixmap("chevron.left.forwardslash.chevron.right", 15,
                                                   Palette::text(), devicePixelRatioF()));
    row->addWidget(logo);
    row->addWidget(
        makeLabel("productName", "Vantle", systemFont(13, QFont::DemiBold), Palette::text(), this));
    dot_ = new BrandDot(Palette::active(), 6, false, this);
    dot_->setObjectName("statusDot");
    row->addWidget(dot_);
    status_ = makeLabel("statusText", QString(), systemFont(10.5, QFont::Medium, true),
                        Palette::muted(), this);
    row->addWidget(status_);
    row->addStretch(1);
    toggle_ = plainButton("pairingCodeToggle", this);
    toggle_->setIconSize(QSize(14, 14));
    connect(toggle_, &QToolButton::clicked, this, &PopoverHeader::pairingCodeToggled);
    row->addWidget(toggle_);
    problem_ = makeLabel("statusProblem", QString(), systemFont(11), Palette::attention(), this);
    problem_->setWordWrap(true);
    problem_->setVisible(false);
    column->addWidget(problem_);
    showCodeToggle(false);
}

void PopoverHeader::showProblem(const QString& text) {
    problem_->setText(text);
    styleLabel(problem_, problem_->font(), Palette::attention());
    problem_->setVisible(!text.isEmpty());
}

void PopoverHeader::showStatus(const QString& text, const QColor& dotColor, bool live) {
    status_->setText(text);
    dot_->setColor(dotColor);
    dot_->setLive(live);
}

void PopoverHeader::showCodeToggle(bool codeShown) {
    const char* symbol = codeShown ? "xmark" : "key.horizontal";
    toggle_->setIcon(
        QIcon(symbolPixmap(symbol, 14, Palette::secondaryText(), devicePixelRatioF())));
    toggle_->setProperty("symbol", symbol);
    const QString action = codeShown ? QStringLiteral("Hide the pairing code")
                                     : QStringLiteral("Show the pairing code");
    toggle_->setToolTip(action);
    // A symbol alone says nothing to a screen reader.
    toggle_->setAccessibleName(action);
}

} // namespace vantle
