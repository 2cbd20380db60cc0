#include "terminals/output_source.h"

namespace vantle {

QCoro::Task<bool> OutputSource::send(QByteArray) {
    co_return false;
}

QCoro::Task<bool> OutputSource::resize(int, int) {
    co_return true;
}

} // namespace vantle
