// Runs every screen fixture through the classifier dispatch and compares the
// whole verdict.
#include "screen_fixture.h"

#include <gtest/gtest.h>

namespace vantle::test {
namespace {

class ScreenFixtures : public ::testing::TestWithParam<ScreenFixture> {};

TEST_P(ScreenFixtures, ClassifiesAsExpected) {
    const ScreenFixture& fixture = GetParam();
    ASSERT_TRUE(fixture.loadError.isEmpty())
        << qPrintable(fixture.file) << ": " << qPrintable(fixture.name) << ": "
        << qPrintable(fixture.loadError);

    const AgentScreenState actual =
        AgentScreenState::parse(fixture.lines, fixture.agent, fixture.now, fixture.zone);

    const QString where =
        fixture.file + " / " + fixture.name + " / agent " +
        fixture.agent.value_or(QStringLiteral("(none)")) +
        (fixture.intended.isEmpty() ? QString() : "\nintended: " + fixture.intended);
    EXPECT_EQ(describe(actual).toStdString(), describe(fixture.expected).toStdString())
        << qPrintable(where);
}

std::string caseName(const ::testing::TestParamInfo<ScreenFixture>& info) {
    QString name = info.param.file.section(u'.', 0, 0) + "_" + info.param.name + "_" +
                   info.param.agent.value_or(QStringLiteral("none"));
    for (QChar& c : name) {
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80))
            c = u'_';
    }
    return name.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Screens, ScreenFixtures,
                         ::testing::ValuesIn(loadScreenFixtures(VANTLE_STATE_FIXTURES)), caseName);

} // namespace
} // namespace vantle::test
