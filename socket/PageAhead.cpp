#include "socket/PageAhead.h"

#include <algorithm>
#include <cstdint>
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace tolvik {

void PageAhead::prepare(const QByteArray& bytes, qsizetype upTo) {
    if (bytes.constData() != base_) {  // another buffer, or this one moved: what it holds is there
        base_ = bytes.constData();
        ready_ = bytes.size();
    }
    if (upTo <= ready_) return;
    const qsizetype to = std::min(bytes.capacity(), std::max(upTo, ready_ + kAhead));
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    // Whole pages inside the room only: the page the bytes end in faults in as it is written.
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t start = (reinterpret_cast<uintptr_t>(base_) + ready_ + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(base_) + to) & ~(page - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#endif
    ready_ = to;
}

}  // namespace tolvik
