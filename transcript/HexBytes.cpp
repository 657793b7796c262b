/*
 * Lays the snapshot's text out as one run of bytes: a list of stretches, each either received
 * bytes read in place from the snapshot or typed text encoded into typed_, with running unit
 * positions and byte offsets. Lookups binary-search the stretches by byte or position, then walk
 * inside one stretch. Search copies overlapping windows unless the whole is one received stretch.
 * Free helpers format the hex rows and their columns.
 */
#include "transcript/HexBytes.h"

#include <algorithm>

namespace tolvik {

HexBytes::HexBytes(const TranscriptModel& model)
    : snapshot_(model.snapshot(0, model.length())), record_(&model.record()) {
    const Encoding& encoding = snapshot_.encoding();
    qsizetype position = 0;
    for (const TextSnapshot::Stretch& s : snapshot_.stretches()) {
        Stretch stretch;
        stretch.added = s.added;
        stretch.position = position;
        stretch.byte = size_;
        if (s.added) {
            stretch.length = s.length;
            stretch.source = typed_.size();
            stretch.typedFrom = s.from;
            encoding.encodeOrUtf8(snapshot_.added().sliced(s.from, s.length), typed_);
            // The size is how much typed_ grew: the stretch's encoding in the chosen encoding, or
            // UTF-8 where it cannot hold a character.
            stretch.size = typed_.size() - stretch.source;
        } else {
            // For a received stretch from and length are bytes: bytes 10 to 14 holding é in UTF-8
            // and then "ab" count 3 units.
            stretch.length = record_->unitOf(s.from + s.length) - record_->unitOf(s.from);
            stretch.source = s.from;
            stretch.size = s.length;
        }
        // Running sums keep stretches_ ascending in both position and byte, which the upper_bound
        // searches need.
        position += stretch.length;
        size_ += stretch.size;
        stretches_.push_back(stretch);
    }
    length_ = position;
}

QByteArray HexBytes::copy(qsizetype from, qsizetype to) const {
    QByteArray out;
    out.reserve(std::max<qsizetype>(0, to - from));
    forEachPiece(from, to, [&](QByteArrayView piece) { out.append(piece); });
    return out;
}

const HexBytes::Stretch* HexBytes::stretchOfByte(qsizetype byte) const {
    // The last stretch starting at or before byte; nullptr only before the first one.
    const auto after = std::upper_bound(stretches_.begin(), stretches_.end(), byte,
                                        [](qsizetype b, const Stretch& s) { return b < s.byte; });
    return after == stretches_.begin() ? nullptr : &*std::prev(after);
}

const HexBytes::Stretch* HexBytes::stretchOfPosition(qsizetype position) const {
    const auto after = std::upper_bound(
        stretches_.begin(), stretches_.end(), position,
        [](qsizetype p, const Stretch& s) { return p < s.position; });
    return after == stretches_.begin() ? nullptr : &*std::prev(after);
}

// The bytes of the first `units` units of a typed stretch.
qsizetype HexBytes::typedBytesBefore(const Stretch& s, qsizetype units) const {
    QByteArray bytes;
    snapshot_.encoding().encodeOrUtf8(snapshot_.added().sliced(s.typedFrom, units), bytes);
    return bytes.size();
}

qsizetype HexBytes::byteOf(qsizetype position) const {
    if (position >= length_) return size_;
    const Stretch* s = stretchOfPosition(std::max<qsizetype>(0, position));
    if (!s) return 0;
    const qsizetype units = position - s->position;
    // The typed stretch is encoded again up to units, so this costs in proportion to the units
    // before the position.
    if (s->added) return s->byte + typedBytesBefore(*s, units);
    // Received: to the record's units, forward by units, back to a byte, then relative to the
    // stretch.
    return s->byte + record_->byteOf(record_->unitOf(s->source) + units) - s->source;
}

qsizetype HexBytes::positionOf(qsizetype byte) const {
    if (byte >= size_) return length_;
    const Stretch* s = stretchOfByte(std::max<qsizetype>(0, byte));
    if (!s) return 0;
    const qsizetype offset = byte - s->byte;
    if (!s->added)
        return s->position + record_->unitAtOrBefore(s->source + offset) -
               record_->unitOf(s->source);
    // The typed character whose bytes hold `offset`, in one walk over the stretch.
    const QStringView typed = snapshot_.added().sliced(s->typedFrom, s->length);
    const Encoding& encoding = snapshot_.encoding();
    qsizetype units = 0, bytes = 0;
    QByteArray scratch;
    // Stops at the character whose bytes pass offset: offset 1 into é, two bytes in UTF-8, stays
    // at unit 0.
    while (units < s->length) {
        const qsizetype width = characterWidth(typed, units);
        scratch.resize(0);
        encoding.encodeOrUtf8(typed.sliced(units, width), scratch);
        if (bytes + scratch.size() > offset) break;
        bytes += scratch.size();
        units += width;
    }
    return s->position + units;
}

qsizetype HexBytes::positionAfter(qsizetype byte) const {
    if (byte <= 0) return 0;
    const qsizetype start = positionOf(byte - 1);
    if (start >= length_) return length_;
    // The next character's start: the first position whose first byte lies past `byte - 1`.
    qsizetype next = start + 1;
    while (next < length_ && byteOf(next) <= byte - 1) ++next;
    return next;
}

// Where `needle` begins in the bytes, looking forward from `from` or backward from `from` (a match
// starting at `from` included), or -1. The received bytes alone are searched where they lie; an
// edited text in windows of 16 MiB that overlap by the needle, never whole.
qsizetype HexBytes::indexOf(QByteArrayView needle, qsizetype from, bool forward) const {
    if (needle.isEmpty() || needle.size() > size_) return -1;
    // One received stretch is searched where it lies, with no copy.
    if (stretches_.size() == 1 && !stretches_[0].added) {
        const QByteArrayView all = snapshot_.received().sliced(stretches_[0].source, size_);
        // A negative from is ruled out, as Qt's lastIndexOf would count it from the end.
        return forward ? all.indexOf(needle, std::max<qsizetype>(0, from))
                       : (from < 0 ? -1 : all.lastIndexOf(needle, from));
    }
    constexpr qsizetype kWindow = qsizetype(16) << 20;
    // Windows overlap by one less than the needle, so a 4-byte needle starting 2 bytes before a
    // window's edge still falls whole in the earlier window.
    const qsizetype overlap = needle.size() - 1;
    if (forward) {
        for (qsizetype w = std::max<qsizetype>(0, from); w < size_; w += kWindow) {
            const QByteArray window = copy(w, std::min(size_, w + kWindow + overlap));
            const qsizetype at = window.indexOf(needle);
            if (at >= 0) return w + at;
        }
        return -1;
    }
    // The first window ends at from plus the needle, so a match starting at from fits in it.
    for (qsizetype end = std::min(size_, from + needle.size()); end > 0; end -= kWindow) {
        const qsizetype w = std::max<qsizetype>(0, end - kWindow - overlap);
        const qsizetype at = copy(w, end).lastIndexOf(needle);
        if (at >= 0) return w + at;
    }
    return -1;
}

int hexOffsetDigits(qsizetype size) {
    // The last row's offset sets the width: size 0x1234 gives 0x1230, four digits; size 0 gives
    // one.
    const qsizetype last = std::max<qsizetype>(0, size - 1) / kHexRowBytes * kHexRowBytes;
    int digits = 1;
    for (qsizetype rest = last >> 4; rest > 0; rest >>= 4) ++digits;
    return digits;
}

// Two spaces after the offset, three columns a pair, one more after the eighth: digits 4 and i 8
// give 4 + 2 + 24 + 1 = 31.
int hexPairColumn(int digits, int i) { return digits + 2 + 3 * i + (i >= 8 ? 1 : 0); }

// Characters begin one column past where a seventeenth pair would, so a short row's characters
// line up with a full row's.
int hexCharColumn(int digits, int i) { return hexPairColumn(digits, kHexRowBytes) + 1 + i; }

QString hexRow(qsizetype offset, QByteArrayView bytes, int digits) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    const qsizetype n = std::min<qsizetype>(bytes.size(), kHexRowBytes);
    QString row(hexCharColumn(digits, int(n)), u' ');
    for (int d = digits - 1; d >= 0; --d, offset >>= 4) row[d] = kDigits[offset & 15];
    for (int i = 0; i < n; ++i) {
        const uchar b = uchar(bytes[i]);
        row[hexPairColumn(digits, i)] = kDigits[b >> 4];
        row[hexPairColumn(digits, i) + 1] = kDigits[b & 15];
        // Only bytes 0x20 to 0x7E are shown as themselves.
        row[hexCharColumn(digits, i)] = b >= 0x20 && b < 0x7F ? char16_t(b) : u'\u00B7';
    }
    return row;
}

}  // namespace tolvik
