// Types its second argument into the terminal named by its first through the
// platform's injector and prints how many bytes were typed (-1: not opened).
// Run under setpriv it shows what an unprivileged caller gets.
#include "platform/tty_injector.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    const qsizetype typed =
        vantle::TtyInjector::current().inject(QString::fromLocal8Bit(argv[1]), QByteArray(argv[2]));
    std::printf("%lld\n", static_cast<long long>(typed));
    return 0;
}
