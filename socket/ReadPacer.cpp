#include "socket/ReadPacer.h"

#include <algorithm>

namespace tolvik {

ReadPacer::ReadPacer(const Limits& limits) : limits_(limits), nsPerUnit_(limits.initialNsPerUnit) {}

// The units the view can take in within its budget at the learned rate.
qint64 ReadPacer::allowance() const {
    const auto units = static_cast<qint64>(double(limits_.viewBudgetNs) / nsPerUnit_);
    return std::clamp(units, limits_.minAhead, limits_.maxAhead);
}

qint64 ReadPacer::room() const { return qMax<qint64>(0, allowance() - aheadUnits_); }

qsizetype ReadPacer::fit(QByteArrayView bytes, qint64& breaks) const {
    const qint64 room = this->room();
    breaks = 0;
    if (room <= 0 || bytes.isEmpty()) return 0;
    breaks = countBreakBytes(bytes);
    if (bytes.size() + breaks * limits_.breakWeight <= room) return bytes.size();
    // Only the last read before a refresh gets here: walk to where the room is used up.
    breaks = 0;
    qint64 units = 0;
    qsizetype n = 0;
    for (; n < bytes.size(); ++n) {
        const bool lineBreak = bytes[n] == '\n' || bytes[n] == '\r';
        const qint64 cost = lineBreak ? 1 + limits_.breakWeight : 1;
        if (n > 0 && units + cost > room) break;
        units += cost;
        breaks += lineBreak;
    }
    return n;
}

void ReadPacer::read(qint64 bytes, qint64 breaks) {
    aheadBytes_ += bytes;
    aheadUnits_ += bytes + breaks * limits_.breakWeight;
}

qint64 ReadPacer::announceDelay(qint64 sinceLastMs) const {
    if (aheadBytes_ == 0) return -1;
    if (sinceLastMs < 0 || room() == 0) return 0;
    return qMax<qint64>(0, intervalMs_ - sinceLastMs);
}

ReadPacer::Batch ReadPacer::take() {
    const Batch batch{aheadBytes_, aheadUnits_};
    aheadBytes_ = 0;
    aheadUnits_ = 0;
    return batch;
}

// A refresh costs the view a fixed part (signals, caret, scheduling a paint) and a part that
// grows with the data, and only the sum is measured. So a small refresh tells little about the
// rate when it took long (the fixed part), but a refresh that went faster than assumed shows the
// rate is at most that: the estimate goes up at once on a refresh that is large, or that used
// much of the budget, and comes down by at most half per refresh.
void ReadPacer::learn(const Batch& batch, qint64 nanoseconds) {
    if (batch.units <= 0) return;
    const double rate = double(nanoseconds) / double(batch.units);
    const bool telling = batch.units >= limits_.minAhead || nanoseconds >= limits_.viewBudgetNs / 2;
    if (rate > nsPerUnit_) {
        if (telling) nsPerUnit_ = rate;
    } else {
        nsPerUnit_ = std::max(rate, nsPerUnit_ / 2);
    }
    // Keep the allowance able to move both ways.
    const double fastest = double(limits_.viewBudgetNs) / double(limits_.maxAhead);
    const double slowest = double(limits_.viewBudgetNs) / double(limits_.minAhead);
    nsPerUnit_ = std::clamp(nsPerUnit_, fastest / 4, slowest * 4);
}

void ReadPacer::restart() {
    aheadBytes_ = 0;
    aheadUnits_ = 0;
}

qint64 countBreakBytes(QByteArrayView bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    qsizetype left = bytes.size();
    qint64 count = 0;
    // Blocks of a fixed length, which the compiler turns into vector compares.
    constexpr int kBlock = 64;
    for (; left >= kBlock; p += kBlock, left -= kBlock) {
        unsigned char inBlock = 0;
        for (int i = 0; i < kBlock; ++i) inBlock += (p[i] == '\n') | (p[i] == '\r');
        count += inBlock;
    }
    for (; left > 0; ++p, --left) count += (*p == '\n') | (*p == '\r');
    return count;
}

}  // namespace tolvik
