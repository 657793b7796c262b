/*
 * Works out how large the receive buffer may grow for incoming bytes, charging each line break
 * against the same budget.
 */
#include "socket/TextBudget.h"

#include <algorithm>

namespace tolvik {

qint64 TextBudget::roomFor(qint64 size, qint64 capacity, qint64 bytes, qint64 breaks) const {
    const qint64 index = (breaks_ + breaks) * kBytesPerBreak;
    const qint64 most = limit_ - index;  // bytes the budget leaves room for
    const qint64 needed = size + bytes;
    if (needed > most) return 0;
    if (needed <= capacity) return capacity;
    // For example, an 8 MiB capacity gives a 2 MiB step, so the buffer grows to 10 MiB unless more
    // is needed.
    const qint64 step = std::max<qint64>(capacity / 4, qint64(1) << 20);
    return std::min(std::max(needed, capacity + step), most);
}

}  // namespace tolvik
