#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace vantle::test {

// Everything written to `file` so far (a console's output in a temporary
// file); further writes go on at its end.
inline QString writtenSoFar(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    QByteArray text;
    char buffer[4096];
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, file))
        text.append(buffer, qsizetype(n));
    std::fseek(file, 0, SEEK_END);
    return QString::fromUtf8(text);
}

} // namespace vantle::test
