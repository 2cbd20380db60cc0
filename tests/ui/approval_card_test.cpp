#include "ui/pairing_approval_card.h"

#include "ui/palette.h"
#include "ui_fixture.h"

#include <QPushButton>

using namespace vantle;
using namespace vantle::test;

// The tag comes before the name, as on the console and in the notification,
// and each button tells a screen reader which phone it answers.
TEST_F(UiTest, ApprovalCardShowsTheTagFirstAndNamesThePhoneOnItsButtons) {
    int approved = 0, denied = 0;
    PairingApprovalCard card(
        "Pixel \"of\" Alice", "zuau2-bbbbb", {}, [&] { ++approved; }, [&] { ++denied; },
        Palette::text());
    card.resize(300, 300);
    card.show();
    const QLabel* tag = child<QLabel>(card, "approvalTag");
    const QLabel* name = child<QLabel>(card, "approvalName");
    ASSERT_TRUE(tag && name);
    EXPECT_EQ(tag->text(), "Tag zuau2-bbbbb");
    EXPECT_EQ(name->text(), "\"Pixel \\\"of\\\" Alice\"");
    EXPECT_LT(tag->mapTo(&card, QPoint()).y(), name->mapTo(&card, QPoint()).y());

    auto* approve = child<QPushButton>(card, "approveButton");
    auto* deny = child<QPushButton>(card, "denyButton");
    ASSERT_TRUE(approve && deny);
    EXPECT_EQ(approve->accessibleName(), "Approve tag zuau2-bbbbb, \"Pixel \\\"of\\\" Alice\"");
    EXPECT_EQ(deny->accessibleName(), "Deny tag zuau2-bbbbb, \"Pixel \\\"of\\\" Alice\"");
    approve->click();
    deny->click();
    EXPECT_EQ(approved, 1);
    EXPECT_EQ(denied, 1);
}
