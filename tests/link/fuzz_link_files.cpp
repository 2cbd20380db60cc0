// Fuzz entry: frames from the relay, the pairing file and a phone's name. A
// pairing file that decodes must survive the store's own encode and decode
// unchanged; a name as shown holds nothing that steers a terminal, fits its
// limit and is shown as itself.
#include "link/pairing_store.h"
#include "link/phone_name.h"
#include "link/relay_connection.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantle;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)RelayConnection::classify(bytes);

    for (const QString& announced :
         {QString::fromUtf8(bytes),
          QString(reinterpret_cast<const QChar*>(bytes.constData()), bytes.size() / 2)}) {
        const QString shown = shownPhoneName(announced);
        bool steers = false;
        for (qsizetype i = 0; i < shown.size(); ++i) {
            const QChar c = shown[i];
            if (c.isHighSurrogate() && i + 1 < shown.size() && shown[i + 1].isLowSurrogate()) {
                const char32_t code = QChar::surrogateToUcs4(c, shown[++i]);
                const bool tagLetter = code >= 0xE0020 && code <= 0xE007F;
                steers = steers || (!tagLetter && QChar::category(code) == QChar::Other_Format);
                continue;
            }
            switch (c.category()) {
            case QChar::Other_Control:
            case QChar::Other_Surrogate:
            case QChar::Other_PrivateUse:
            case QChar::Other_NotAssigned:
            case QChar::Separator_Line:
            case QChar::Separator_Paragraph: steers = true; break;
            case QChar::Other_Format: steers = steers || c.unicode() != 0x200D; break;
            default: break;
            }
        }
        if (steers || shown.size() > kShownPhoneNameLength || shownPhoneName(shown) != shown) {
            std::fprintf(stderr, "a phone's name is shown unsafely or unlike itself\n");
            std::abort();
        }
    }

    const auto stored = PairingStore::decode(bytes);
    if (!stored)
        return 0;
    const auto again = PairingStore::decode(PairingStore::encode(*stored));
    if (!again || again->code != stored->code || again->pairedDevices != stored->pairedDevices ||
        again->failedGuesses != stored->failedGuesses ||
        again->deviceNames != stored->deviceNames) {
        std::fprintf(stderr, "pairing file changed in a round trip\n");
        std::abort();
    }
    return 0;
}
