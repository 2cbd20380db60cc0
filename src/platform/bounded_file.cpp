#include "platform/bounded_file.h"

namespace vantle {

const char* boundedReadStatusName(BoundedRead::Status status) {
    switch (status) {
    case BoundedRead::Status::ok: return "read";
    case BoundedRead::Status::missing: return "missing";
    case BoundedRead::Status::notRegularFile: return "not a regular file";
    case BoundedRead::Status::tooLarge: return "too large";
    case BoundedRead::Status::unreadable: return "unreadable";
    }
    return "unknown";
}

} // namespace vantle
