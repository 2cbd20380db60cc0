#include "app/pairing_control.h"
#include "launcher/command_line.h"

#include <gtest/gtest.h>

using namespace vantle;

namespace {

using Kind = PairingCommand::Kind;

struct ParseCase {
    QStringList words;
    std::optional<PairingCommand> command; // none: an error naming `mentions`
    QString mentions;
};

} // namespace

TEST(PairingCommandTest, WordsAfterPairingAreReadOrRefusedWithTheReason) {
    const ParseCase cases[] = {
        {{"status"}, PairingCommand{Kind::status, {}}, {}},
        {{"revoke"}, PairingCommand{Kind::revoke, {}}, {}},
        {{"approve", "mmg42-klgyq"}, PairingCommand{Kind::approve, "mmg42-klgyq"}, {}},
        {{"deny", "MMG42KLGYQ"}, PairingCommand{Kind::deny, "mmg42-klgyq"}, {}},
        {{}, std::nullopt, "needs a command"},
        {{"list"}, std::nullopt, "unknown pairing command 'list'"},
        {{"approve"}, std::nullopt, "needs the request's tag"},
        // A part of a tag, however much of it, is no tag.
        {{"approve", "mmg42"}, std::nullopt, "'mmg42' is not a pairing tag"},
        {{"approve", "mmg42-klgy"}, std::nullopt, "is not a pairing tag"},
        {{"approve", "mmg42-klgyqq"}, std::nullopt, "is not a pairing tag"},
        {{"deny", "mmg42 klgyq"}, std::nullopt, "is not a pairing tag"},
        {{"deny", "mmg01-klgyq"}, std::nullopt, "is not a pairing tag"}, // 0 and 1 are no base32
        {{"status", "now"}, std::nullopt, "unexpected 'now'"},
        {{"approve", "mmg42", "klgyq"}, std::nullopt, "unexpected 'klgyq'"},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.words.join(' ').toStdString());
        const auto parsed = PairingCommand::parse(c.words);
        if (c.command) {
            ASSERT_TRUE(std::holds_alternative<PairingCommand>(parsed));
            EXPECT_EQ(std::get<PairingCommand>(parsed), *c.command);
            // What goes over the socket comes back as it was sent.
            EXPECT_EQ(PairingCommand::decode(c.command->encode()), c.command);
        } else {
            ASSERT_TRUE(std::holds_alternative<QString>(parsed));
            EXPECT_TRUE(std::get<QString>(parsed).contains(c.mentions))
                << std::get<QString>(parsed).toStdString();
        }
    }

    // The program's own command line hands them on; a wrong one is a usage error.
    const CommandLine line =
        CommandLine::parse({"vantle-agent", "pairing", "approve", "MMG42-KLGYQ"});
    EXPECT_EQ(line.action, CommandLine::Action::pairing);
    EXPECT_EQ(line.pairing, (PairingCommand{Kind::approve, "mmg42-klgyq"}));
    EXPECT_EQ(CommandLine::parse({"vantle-agent", "pairing"}).action, CommandLine::Action::error);
    EXPECT_TRUE(CommandLine::usage().contains("pairing approve TAG"));
}

TEST(PairingCommandTest, OnlyWellFormedLinesAndRepliesAreTaken) {
    const char* badCommands[] = {
        "",
        "status",
        "[]",
        R"({"pairing":"Status"})",
        R"({"pairing":"approve"})",
        R"({"pairing":"approve","tag":"MMG42-KLGYQ"})",
        R"({"pairing":"approve","tag":"mmg42klgyq"})",
        R"({"pairing":"approve","tag":"mmg42"})",
        R"({"pairing":"deny","tag":5})",
    };
    for (const char* line : badCommands)
        EXPECT_FALSE(PairingCommand::decode(line)) << line;
    EXPECT_EQ(PairingCommand::decode(R"({"pairing":"revoke","extra":1})"),
              (PairingCommand{Kind::revoke, {}}));

    const PairingReply reply{1, "no pending request\n\"quoted\""};
    EXPECT_EQ(PairingReply::decode(reply.encode()), reply);
    const char* badReplies[] = {
        "",
        R"({"exit":0})",
        R"({"exit":"0","text":""})",
        R"({"exit":4,"text":""})",
        R"({"exit":-1,"text":""})",
        R"({"exit":0.5,"text":""})",
        R"({"exit":0,"text":"cut)", // the agent ended half way
    };
    for (const char* bytes : badReplies)
        EXPECT_FALSE(PairingReply::decode(bytes)) << bytes;
}

namespace {

class FakePairingControl : public PairingControl {
public:
    Status status() const override { return current; }
    PairingAnswer answer(const QString& tag, PairingVerdict verdict) override {
        QList<PendingPairing> pending;
        for (const Request& request : current.pending)
            pending.append({QUuid::createUuid(), {}, {}, request.name, {}, request.tag, {}});
        const PairingAnswer found =
            choosePendingPairing(pending, PairingRequestChoice::withTag(tag));
        if (found.request)
            (verdict == PairingVerdict::approve ? approved : denied) << tag;
        return found;
    }
    void revoke() override {
        current.code = "NEW234";
        current.pairedDevices.clear();
    }

    Status current;
    QStringList approved, denied;
};

} // namespace

TEST(PairingCommandTest, AnswersSayWhatWasDoneAndExitByTheOutcome) {
    FakePairingControl control;
    control.current.code = "ABC234";
    control.current.pairedDevices = {{QUuid("{6f9619ff-8b86-d011-b42d-00c04fc964ff}"), "Pixel"},
                                     {QUuid("{7f9619ff-8b86-d011-b42d-00c04fc964ff}"), ""}};
    const QString relay = "through the relay";
    control.current.pending = {{"mmg42-klgyq", "Pixel", 5, relay},
                               {"olgw5-bbcyq", "iPad", 125, "on the local network"},
                               {"olgw5-bbcyq", "Tw\"in\\", 119, relay}};

    const PairingReply status = answerPairingCommand(control, {Kind::status, {}});
    EXPECT_EQ(status.exitCode, 0);
    EXPECT_EQ(
        status.text,
        "Pairing code: ABC234\n"
        "Paired devices: 2\n"
        "  6F9619FF-8B86-D011-B42D-00C04FC964FF  \"Pixel\"\n"
        "  7F9619FF-8B86-D011-B42D-00C04FC964FF\n"
        "Pending requests: 3\n"
        "  mmg42-klgyq  from \"Pixel\", waiting 5 s: asks to pair through the relay\n"
        "  olgw5-bbcyq  from \"iPad\", waiting 2 min: asks to pair on the local network\n"
        "  olgw5-bbcyq  from \"Tw\\\"in\\\\\", waiting 119 s: asks to pair through the relay\n"
        "Answer with: vantle-agent pairing approve TAG (or deny TAG)\n");

    struct Case {
        PairingCommand command;
        int exitCode;
        QString text;
    };
    const Case cases[] = {
        {{Kind::approve, "mmg42-klgyq"}, 0, "approved the request mmg42-klgyq from \"Pixel\"\n"},
        {{Kind::deny, "zzzzz-zzzzz"}, 1, "no pending request has the tag zzzzz-zzzzz"},
        {{Kind::approve, "olgw5-bbcyq"},
         1,
         "more than one pending request has the tag olgw5-bbcyq"},
        {{Kind::revoke, {}}, 0, "the new pairing code is NEW234"},
    };
    for (const Case& c : cases) {
        const PairingReply reply = answerPairingCommand(control, c.command);
        EXPECT_EQ(reply.exitCode, c.exitCode) << c.text.toStdString();
        EXPECT_TRUE(reply.text.contains(c.text)) << reply.text.toStdString();
    }
    EXPECT_EQ(control.approved, QStringList{"mmg42-klgyq"});
    EXPECT_TRUE(control.denied.isEmpty());

    control.current.pending.clear();
    EXPECT_TRUE(answerPairingCommand(control, {Kind::status, {}})
                    .text.endsWith("Paired devices: none\nPending requests: none\n"));
}
