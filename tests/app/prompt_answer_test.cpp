#include "phone/prompt_answer_decision.h"
#include "state/prompt_signature.h"

#include <gtest/gtest.h>

using namespace vantle;
using K = PromptAnswerDecision::Kind;

TEST(PromptAnswerDecisionTest, ParsesActionsInRuleOrder) {
    struct Case {
        const char* action;
        std::optional<QString> reply;
        bool optionIndex;
        PromptAnswerDecision expected;
    } cases[] = {
        {"reply", QString("hello"), true, {K::reply, 0, "hello"}},
        {"reply", std::nullopt, true, {K::reply, 0, ""}},
        {" reply", QString("x"), true, {K::other, 0, " reply"}},
        {"", std::nullopt, true, {K::none, 0, {}}},
        {" \t ", std::nullopt, true, {K::none, 0, {}}},
        {"2", std::nullopt, true, {K::option, 2, {}}},
        {"+3", std::nullopt, true, {K::option, 3, {}}},
        {"2", std::nullopt, false, {K::other, 0, "2"}},
        {"0", std::nullopt, true, {K::other, 0, "0"}},
        {"-1", std::nullopt, true, {K::other, 0, "-1"}},
        {" 2", std::nullopt, true, {K::other, 0, " 2"}},
        {"99999999999999999999", std::nullopt, true, {K::other, 0, "99999999999999999999"}},
        {"approve", std::nullopt, true, {K::approve, 0, {}}},
        {"approved", std::nullopt, true, {K::approve, 0, {}}},
        {"Approve", std::nullopt, true, {K::other, 0, "Approve"}},
        {"always", std::nullopt, true, {K::approveForSession, 0, {}}},
        {"approved_for_session", std::nullopt, true, {K::approveForSession, 0, {}}},
        {"deny", std::nullopt, true, {K::deny, 0, {}}},
        {"denied", std::nullopt, true, {K::deny, 0, {}}},
        {"reject", std::nullopt, true, {K::deny, 0, {}}},
        {"dismiss", std::nullopt, true, {K::deny, 0, {}}},
        {"yes please", std::nullopt, true, {K::other, 0, "yes please"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PromptAnswerDecision::parse(c.action, c.reply, c.optionIndex), c.expected)
            << '"' << c.action << '"';
}

TEST(PromptSignatureTest, OrderAndLineBreaksDoNotMatter) {
    EXPECT_EQ(promptSignature({"2", "1"}), "1|2");
    EXPECT_EQ(promptSignature({"\n1\r\n", "2"}), promptSignature({"2", "1"}));
    EXPECT_EQ(promptSignature({}), "");
    EXPECT_EQ(promptSignature({"", "b"}), "|b");
    EXPECT_EQ(promptSignature({" a "}), " a ") << "blanks are kept";
    // Scalar order: U+1F600 sorts after U+FF5E, unlike UTF-16 code units.
    EXPECT_EQ(promptSignature({QString::fromUcs4(U"\U0001F600"), QString(QChar(0xFF5E))}),
              QString(QChar(0xFF5E)) + "|" + QString::fromUcs4(U"\U0001F600"));
}
