#include "link/pairing_store.h"

#include "appinfo/app_paths.h"
#include "platform/atomic_file.h"
#include "support/full_filesystem.h"
#include "support/temp_home.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace vantle;

namespace {

const QString kPhoneA = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
const QString kPhoneB = "0E984725-C51C-4BF4-9960-E1C80E27ABA0";

class PairingStoreTest : public test::TempHomeTest {
protected:
    QString path() const { return AppPaths::supportDirectory() + "/pairing.json"; }
    void writeFile(const QByteArray& content) {
        ASSERT_TRUE(AppPaths::ensureDirectory(AppPaths::supportDirectory()));
        ASSERT_TRUE(writeFileAtomically(path(), content));
    }
    QJsonObject readFile() const {
        return QJsonDocument::fromJson(readWholeFile(path()).data).object();
    }
};

bool isCode(const QString& code) {
    static const QRegularExpression form("^[ABCDEFGHJKLMNPQRSTUVWXYZ23456789]{6}$");
    return form.match(code).hasMatch();
}

} // namespace

TEST_F(PairingStoreTest, FirstStartMakesACodeAndWritesItPrivately) {
    PairingStore store;
    EXPECT_TRUE(isCode(store.code())) << store.code().toStdString();
    EXPECT_TRUE(store.pairedDevices.isEmpty());
    EXPECT_EQ(readWholeFile(path()).data,
              QByteArray(R"({"code":")") + store.code().toLatin1() + R"(","pairedDevices":[]})");
    EXPECT_EQ(test::fileMode(path()), 0600);
    EXPECT_EQ(test::fileMode(AppPaths::supportDirectory()), 0700);

    // The code stays across restarts and saves.
    store.pairedDevices.insert(QUuid::fromString(kPhoneA));
    store.save();
    PairingStore again;
    EXPECT_EQ(again.code(), store.code());
    EXPECT_EQ(again.pairedDevices, QSet<QUuid>{QUuid::fromString(kPhoneA)});
    EXPECT_EQ(readFile().value("pairedDevices").toArray(), QJsonArray{kPhoneA});
}

TEST_F(PairingStoreTest, UnusableFilesGiveANewCodeAndAreRewritten) {
    const char* cases[] = {
        "not json",
        "[]",
        R"({"pairedDevices":[]})",
        R"({"code":"K7M2XQ"})", // a valid code, but the list is required
        R"({"code":"","pairedDevices":["6F9619FF-8B86-D011-B42D-00C04FC964FF"]})",
        R"({"code":"  \n","pairedDevices":[]})",
        R"({"code":7,"pairedDevices":[]})",
        R"({"code":"K7M2XQ","pairedDevices":"6F9619FF-8B86-D011-B42D-00C04FC964FF"})",
        R"({"code":"K7M2XQ","pairedDevices":["not-a-uuid"]})",
        R"({"code":"K7M2XQ","pairedDevices":[42]})",
        R"({"code":"K7M2XQ","pairedDevices":["{6F9619FF-8B86-D011-B42D-00C04FC964FF}"]})",
    };
    for (const char* content : cases) {
        SCOPED_TRACE(content);
        writeFile(content);
        PairingStore store;
        EXPECT_TRUE(isCode(store.code()));
        EXPECT_NE(store.code(), "K7M2XQ");
        EXPECT_TRUE(store.pairedDevices.isEmpty());
        const QJsonObject file = readFile();
        EXPECT_EQ(file.value("code").toString(), store.code());
        EXPECT_EQ(file.value("pairedDevices").toArray(), QJsonArray());
    }
}

TEST_F(PairingStoreTest, UnreadableFileGivesAUsableCode) {
    // A folder in the file's place: neither readable nor replaceable.
    ASSERT_TRUE(QDir().mkpath(path()));
    PairingStore store;
    EXPECT_TRUE(isCode(store.code()));
    EXPECT_TRUE(QFileInfo(path()).isDir());
}

TEST_F(PairingStoreTest, StoredFileIsReadAsItStandsWithoutRewriting) {
    const QByteArray content = R"({"code":"K7M2XQ","extra":true,"pairedDevices":[")" +
                               kPhoneA.toLower().toLatin1() + R"(",")" + kPhoneA.toLatin1() +
                               R"(",")" + kPhoneB.toLatin1() + R"("]})";
    writeFile(content);
    PairingStore store;
    EXPECT_EQ(store.code(), "K7M2XQ");
    EXPECT_EQ(store.pairedDevices,
              (QSet<QUuid>{QUuid::fromString(kPhoneA), QUuid::fromString(kPhoneB)}));
    EXPECT_EQ(readWholeFile(path()).data, content);

    // Duplicates collapse and the next save writes each id once, upper-cased.
    store.save();
    QStringList written;
    for (const QJsonValue& id : readFile().value("pairedDevices").toArray())
        written << id.toString();
    written.sort();
    EXPECT_EQ(written, (QStringList{kPhoneB, kPhoneA}));
    EXPECT_EQ(readFile().keys(), (QStringList{"code", "pairedDevices"}));
}

TEST_F(PairingStoreTest, StoredCodeIsUsedInThePhonesForm) {
    writeFile(R"({"code":" k7m2xq\n","pairedDevices":[]})");
    PairingStore store;
    EXPECT_EQ(store.code(), "K7M2XQ");
    // Not a code this store would make, but kept: nothing checks length or alphabet.
    writeFile(R"({"code":"hello-1","pairedDevices":[]})");
    EXPECT_EQ(PairingStore().code(), "HELLO-1");
}

TEST_F(PairingStoreTest, RevokingAllKeepsTheCode) {
    PairingStore store;
    store.pairedDevices = {QUuid::fromString(kPhoneA), QUuid::fromString(kPhoneB)};
    store.save();
    store.pairedDevices.clear();
    store.save();
    EXPECT_EQ(readFile().value("code").toString(), store.code());
    EXPECT_EQ(readFile().value("pairedDevices").toArray(), QJsonArray());
    EXPECT_EQ(PairingStore().code(), store.code());
}

TEST_F(PairingStoreTest, RevokingEveryPairingMakesANewCodeAndSavesIt) {
    PairingStore store;
    const QString old = store.code();
    store.pairedDevices = {QUuid::fromString(kPhoneA)};
    store.save();
    store.revokeAll();
    EXPECT_NE(store.code(), old);
    EXPECT_TRUE(isCode(store.code()));
    EXPECT_TRUE(store.pairedDevices.isEmpty());
    EXPECT_EQ(readFile().value("code").toString(), store.code());
    EXPECT_EQ(readFile().value("pairedDevices").toArray(), QJsonArray());
    EXPECT_EQ(PairingStore().code(), store.code());
}

TEST(PairingCodeTest, GeneratedCodesUseEveryLetterOfTheAlphabetAndNothingElse) {
    QSet<QChar> seen;
    for (int i = 0; i < 2000; ++i) {
        const QString code = PairingStore::generateCode();
        ASSERT_TRUE(isCode(code)) << code.toStdString();
        for (QChar c : code)
            seen.insert(c);
    }
    // 12000 draws reach all 32 characters (a miss has odds below 1e-160).
    EXPECT_EQ(seen.size(), 32);
}

// A full disk while the file is written: the old file stays byte for byte, no
// temporary file is left behind, the failure is reported and the state in
// memory holds.
TEST_F(PairingStoreTest, AFullDiskLeavesTheOldFileAndReportsTheFailure) {
    const QString stored = QString(R"({"code":"ABCDEF","pairedDevices":["%1"]})").arg(kPhoneA);
    struct Case {
        const char* name;
        bool oldFile;
        std::function<std::string(PairingStore&)> write;
    };
    const Case cases[] = {
        {"a phone pairs", true,
         [](PairingStore& store) {
             store.pairedDevices.insert(QUuid::fromString(kPhoneB));
             return store.save() ? std::string("the save reported success\n") : std::string();
         }},
        {"every pairing is revoked", true,
         [](PairingStore& store) {
             store.revokeAll();
             return store.pairedDevices.isEmpty() ? std::string() : "devices kept\n";
         }},
    };
    for (const test::Fullness fullness : {test::Fullness::noSpace, test::Fullness::noInodes}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const auto run = test::runOnSmallFilesystem(home.path(), [&](auto& filler) {
                AppPaths::ensureDirectory(AppPaths::supportDirectory());
                if (c.oldFile && !writeFileAtomically(path(), stored.toUtf8()))
                    return std::string("the old file could not be written\n");
                PairingStore store;
                const auto before = test::snapshotFiles(home.path());
                if (!filler.fill(fullness))
                    return std::string("could not fill the disk\n");
                std::string failures = c.write(store);
                failures += test::treeDifferences(before, test::snapshotFiles(home.path()));
                return failures;
            });
            if (!run.ran)
                GTEST_SKIP() << run.skipped;
            EXPECT_EQ(run.failures, "");
        }
    }
}

// The first start on a full disk still has a usable code; no file, no litter.
TEST_F(PairingStoreTest, FirstStartOnAFullDiskKeepsACodeInMemory) {
    const auto run = test::runOnSmallFilesystem(home.path(), [&](auto& filler) {
        AppPaths::ensureDirectory(AppPaths::supportDirectory());
        if (!filler.fill(test::Fullness::noSpace))
            return std::string("could not fill the disk\n");
        PairingStore store;
        std::string failures;
        if (!isCode(store.code()))
            failures += "no usable code\n";
        failures += test::treeDifferences({}, test::snapshotFiles(home.path()));
        return failures;
    });
    if (!run.ran)
        GTEST_SKIP() << run.skipped;
    EXPECT_EQ(run.failures, "");
}

// Pairings that cannot be read are not thrown away without a word: the file is
// kept beside the new one, and the notice names it. What is not a file of the
// user's stays where it is.
TEST_F(PairingStoreTest, AFileThatCannotBeUsedIsKeptAsideAndSaid) {
    const QByteArray valid =
        R"({"code":"K7M2XQ","pairedDevices":[")" + kPhoneA.toLatin1() + R"("],"pad":")";
    const QByteArray cases[] = {
        "{\"code\":\"K7M2XQ\",\"pairedDevices\":[",                       // cut short
        "\xff\xfe garbage", valid + QByteArray(1024 * 1024, 'x') + "\"}", // over 1 MiB
    };
    const QDir folder(AppPaths::supportDirectory());
    for (const QByteArray& content : cases) {
        SCOPED_TRACE(content.left(40).toStdString());
        writeFile(content);
        PairingStore store;
        EXPECT_NE(store.code(), "K7M2XQ");
        EXPECT_EQ(readFile().value("code").toString(), store.code());
        const QStringList kept =
            folder.entryList({"pairing.json.unreadable-*"}, QDir::Files | QDir::Hidden);
        ASSERT_EQ(kept.size(), 1);
        const QString aside = folder.filePath(kept.first());
        EXPECT_EQ(readWholeFile(aside).data, content);
        ASSERT_TRUE(store.resetNotice());
        EXPECT_TRUE(store.resetNotice()->contains("the pairings could not be read and were reset"));
        EXPECT_TRUE(store.resetNotice()->endsWith("kept at " + aside))
            << store.resetNotice()->toStdString();
        ASSERT_TRUE(QFile::remove(aside));
    }

    // Read as it stands, or made anew: nothing to say.
    EXPECT_FALSE(PairingStore().resetNotice());
    ASSERT_TRUE(QFile::remove(path()));
    EXPECT_FALSE(PairingStore().resetNotice());

    // What is no file of the user's stays as it is, also through later saves,
    // and the notice says so and what to do.
    ASSERT_TRUE(QFile::remove(path()));
    const QString elsewhere = home.file("elsewhere.json");
    ASSERT_TRUE(QFile(elsewhere).open(QIODevice::WriteOnly));
    const struct {
        const char* name;
        std::function<bool()> make;
        std::function<bool(const QFileInfo&)> still;
    } foreigners[] = {
        {"a folder", [&] { return QDir().mkpath(path()); },
         [](const QFileInfo& info) { return info.isDir(); }},
        {"a FIFO", [&] { return ::mkfifo(QFile::encodeName(path()).constData(), 0600) == 0; },
         [](const QFileInfo& info) { return !info.isFile() && !info.isDir() && info.exists(); }},
        {"a link", [&] { return QFile::link(elsewhere, path()); },
         [](const QFileInfo& info) { return info.isSymLink(); }},
    };
    for (const auto& foreigner : foreigners) {
        SCOPED_TRACE(foreigner.name);
        ASSERT_TRUE(foreigner.make());
        PairingStore foreign;
        ASSERT_TRUE(foreign.resetNotice());
        EXPECT_TRUE(foreign.resetNotice()->contains("is not a file of your own"));
        EXPECT_TRUE(foreign.resetNotice()->contains("it is left as it is"));
        EXPECT_TRUE(foreign.resetNotice()->contains("kept in memory only. Move it away"));
        foreign.pair(QUuid(kPhoneA), "Pixel");
        EXPECT_FALSE(foreign.save());
        ASSERT_TRUE(foreign.saveFailure());
        EXPECT_TRUE(foreign.saveFailure()->contains("is not written over"));
        EXPECT_TRUE(foreigner.still(QFileInfo(path()))) << "replaced";
        EXPECT_EQ(readWholeFile(elsewhere).data, QByteArray());
        EXPECT_TRUE(folder.entryList({"pairing.json.unreadable-*"}).isEmpty());
        ASSERT_TRUE(QFileInfo(path()).isDir() ? QDir().rmdir(path()) : QFile::remove(path()));
    }
}

// Two starts within one second that both find a bad file keep both.
TEST_F(PairingStoreTest, KeptFilesNeverReplaceOneAnother) {
    ManualClock clock;
    ScopedClock installed{clock};
    for (const QByteArray& content : {QByteArray("first"), QByteArray("second")}) {
        writeFile(content);
        PairingStore store;
        ASSERT_TRUE(store.resetNotice());
    }
    const QStringList kept = QDir(AppPaths::supportDirectory())
                                 .entryList({"pairing.json.unreadable-*"}, QDir::Files, QDir::Name);
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(readWholeFile(AppPaths::supportDirectory() + "/" + kept.at(0)).data, "first");
    EXPECT_EQ(readWholeFile(AppPaths::supportDirectory() + "/" + kept.at(1)).data, "second");
}

// Each paired phone keeps the name it paired under, read back made printable;
// names of phones no longer paired, or that do not read, cost nothing else.
TEST_F(PairingStoreTest, PairedPhonesKeepTheirNames) {
    {
        PairingStore store;
        store.pair(QUuid::fromString(kPhoneA), QStringLiteral("Ana \"x\""));
        store.pair(QUuid::fromString(kPhoneB), QStringLiteral("Bo"));
        store.pairedDevices.remove(QUuid::fromString(kPhoneB));
        ASSERT_TRUE(store.save());
    }
    PairingStore again;
    EXPECT_EQ(again.deviceNames,
              (QHash<QUuid, QString>{{QUuid::fromString(kPhoneA), "Ana \"x\""}}));

    const QByteArray file = R"({"code":"K7M2XQ","pairedDevices":[")" + kPhoneA.toUtf8() +
                            R"("],"deviceNames":{")" + kPhoneA.toUtf8() +
                            R"(":"A\u2028B\u0007","nonsense":"x",")" + kPhoneB.toUtf8() +
                            R"(":"B"}})";
    const auto stored = PairingStore::decode(file);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->pairedDevices, QSet<QUuid>{QUuid::fromString(kPhoneA)});
    EXPECT_EQ(stored->deviceNames, (QHash<QUuid, QString>{{QUuid::fromString(kPhoneA), "A?B?"}}));
    EXPECT_TRUE(PairingStore::decode(R"({"code":"K7M2XQ","pairedDevices":[],"deviceNames":7})"));

    again.revokeAll();
    EXPECT_TRUE(again.deviceNames.isEmpty());
    EXPECT_FALSE(readFile().contains("deviceNames"));
}
