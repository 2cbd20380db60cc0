#include "runtime/wait_list.h"

namespace vantle {

void WaitList::wakeAll() {
    // Taken out first: a resumed coroutine may park again or end the owner.
    std::deque<std::coroutine_handle<>> due;
    due.swap(parked_);
    for (std::coroutine_handle<> handle : due)
        handle.resume();
}

bool WaitList::wakeOne() {
    if (parked_.empty())
        return false;
    const std::coroutine_handle<> next = parked_.front();
    parked_.pop_front();
    next.resume();
    return true;
}

} // namespace vantle
