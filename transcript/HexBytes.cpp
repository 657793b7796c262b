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
            stretch.size = typed_.size() - stretch.source;
        } else {
            stretch.length = record_->unitOf(s.from + s.length) - record_->unitOf(s.from);
            stretch.source = s.from;
            stretch.size = s.length;
        }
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
    if (s->added) return s->byte + typedBytesBefore(*s, units);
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
    // The typed character whose bytes hold `offset`: few, so counted from the stretch's start.
    qsizetype units = 0;
    while (units < s->length) {
        const QChar c = snapshot_.added()[s->typedFrom + units];
        const qsizetype width = c.isHighSurrogate() && units + 1 < s->length ? 2 : 1;
        if (typedBytesBefore(*s, units + width) > offset) break;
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

int hexOffsetDigits(qsizetype size) {
    const qsizetype last = std::max<qsizetype>(0, size - 1) / kHexRowBytes * kHexRowBytes;
    int digits = 1;
    for (qsizetype rest = last >> 4; rest > 0; rest >>= 4) ++digits;
    return digits;
}

int hexPairColumn(int digits, int i) { return digits + 2 + 3 * i + (i >= 8 ? 1 : 0); }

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
        row[hexCharColumn(digits, i)] = b >= 0x20 && b < 0x7F ? char16_t(b) : u'\u00B7';
    }
    return row;
}

}  // namespace tolvik
