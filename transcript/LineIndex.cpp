#include "transcript/LineIndex.h"

#include <algorithm>
#include <bit>
#include <iterator>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvik {

namespace {
// A chunk's offsets are 32-bit: no start may lie this far past its base.
constexpr qsizetype kOffsetLimit = qsizetype(1) << 32;
}  // namespace

qsizetype LineIndex::count() const {
    return chunks_.empty() ? 0 : chunks_.back().first + qsizetype(chunks_.back().offsets.size());
}

qsizetype LineIndex::start(qsizetype n) const {
    const auto after = std::upper_bound(chunks_.begin(), chunks_.end(), n,
                                        [](qsizetype k, const Chunk& c) { return k < c.first; });
    const Chunk& chunk = *std::prev(after);
    return chunk.base + chunk.offsets[n - chunk.first];
}

qsizetype LineIndex::countUpTo(qsizetype position) const {
    const auto after = std::upper_bound(chunks_.begin(), chunks_.end(), position,
                                        [](qsizetype p, const Chunk& c) { return p < c.base; });
    if (after == chunks_.begin()) return 0;
    const Chunk& chunk = *std::prev(after);
    const auto offset =
        std::upper_bound(chunk.offsets.begin(), chunk.offsets.end(), position - chunk.base,
                         [](qsizetype p, uint32_t o) { return p < qsizetype(o); });
    return chunk.first + (offset - chunk.offsets.begin());
}

// A start at the old end came from a CR or an LF there; it is taken back and found again, since
// an LF at `from` joins that CR into one break that ends one later.
void LineIndex::extend(QStringView text, qsizetype from) {
    dropLastAt(from);
    scan(text.utf16(), text.size(), from);
}

void LineIndex::extend(QByteArrayView bytes, qsizetype from) {
    dropLastAt(from);
    scan(reinterpret_cast<const uchar*>(bytes.data()), bytes.size(), from);
}

template <typename Char>
void LineIndex::scan(const Char* const data, qsizetype size, qsizetype from) {
    const Char* const end = data + size;
    const auto take = [&](const Char* at) {
        const Char c = *at;
        if (c == '\n' || (c == '\r' && (at + 1 == end || at[1] != '\n'))) push(at + 1 - data);
    };
    const Char* p = data + std::max<qsizetype>(from - 1, 0);
#if defined(__SSE2__)
    // A register at a time: those at or below CR become zero when CR is taken from them with
    // saturation, and only those are looked at one by one.
    if constexpr (sizeof(Char) == 1) {
        const __m128i cr = _mm_set1_epi8('\r'), zero = _mm_setzero_si128();
        for (; end - p >= 16; p += 16) {
            const __m128i low =
                _mm_subs_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), cr);
            unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(low, zero)));
            for (; mask; mask &= mask - 1) take(p + std::countr_zero(mask));
        }
    } else {
        const __m128i cr = _mm_set1_epi16(u'\r'), zero = _mm_setzero_si128();
        for (; end - p >= 8; p += 8) {
            const __m128i low =
                _mm_subs_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), cr);
            unsigned mask = _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(low, zero), zero));
            for (; mask; mask &= mask - 1) take(p + std::countr_zero(mask));
        }
    }
#endif
    for (; p < end; ++p)
        if (*p <= '\r') take(p);
}

void LineIndex::dropLastAt(qsizetype position) {
    if (position == 0 || chunks_.empty() || chunks_.back().offsets.empty()) return;
    Chunk& last = chunks_.back();
    if (last.base + last.offsets.back() != position) return;
    last.offsets.pop_back();
    if (last.offsets.empty()) chunks_.pop_back();
}

// Into the last chunk while it has room (allocated whole, once, rather than by doubling) and the
// offset fits, else into a new chunk. Out of memory (std::bad_alloc), the index is as before.
inline void LineIndex::push(qsizetype position) {
    if (!chunks_.empty()) {
        std::vector<uint32_t>& offsets = chunks_.back().offsets;
        const qsizetype offset = position - chunks_.back().base;
        if (qsizetype(offsets.size()) < kChunk && offset < kOffsetLimit) {
            if (offsets.size() == offsets.capacity()) offsets.reserve(kChunk);
            offsets.push_back(uint32_t(offset));
            return;
        }
    }
    // Whole before it is published: should the memory not be there, the index stays as it was.
    Chunk chunk{position, count(), {}};
    chunk.offsets.reserve(kChunk);
    chunk.offsets.push_back(0);
    chunks_.push_back(std::move(chunk));
}

}  // namespace tolvik
