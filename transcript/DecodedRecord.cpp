#include "transcript/DecodedRecord.h"

#include <algorithm>
#include <new>

namespace tolvik {

bool DecodedRecord::set(const SharedBytes& bytes, qsizetype size, bool ended) {
    const QByteArrayView next = QByteArrayView(*bytes).first(size);
    // The owner only appends to its buffer, so a longer record from the same buffer extends ours
    // without a look at the bytes.
    const bool extends =
        size >= size_ && (bytes == bytes_ || next.first(size_) == view()) && !rereads(next, ended);
    if (!extends) {
        lines_.clear();
        indexed_ = 0;
    }
    // A record that was whole read a sequence cut short at its end byte by byte; with more
    // bytes after it, it may be a character after all.
    if (!extends || (ended_ && size > size_)) {
        blockUnits_.assign(1, 0);
        blockLag_.assign(1, 0);
        scanned_ = units_ = 0;
    }
    bytes_ = bytes;
    size_ = size;
    ended_ = ended;
    scan(!ended);
    return extends;
}

// Whether `next`, which starts with the bytes held, reads them otherwise in UTF-8: a whole record
// that ended inside a sequence showed its last bytes one by one, and the bytes after them may
// make them a character, or a sequence that waits again.
bool DecodedRecord::rereads(QByteArrayView next, bool ended) const {
    if (!ended_ || !encoding_->isUtf8() || !endsInsideSequence(view())) return false;
    if (next.size() == size_) return !ended;  // the same bytes, but now they wait again
    qsizetype lead = size_ - 1;
    while (uchar(view()[lead]) < 0xC0) --lead;  // within three bytes: it ends inside one
    const int length = utf8SequenceLength(next, lead);
    return length > 0 || (length < 0 && !ended);
}

// Indexes the bytes not yet indexed: line starts, and the UTF-8 checkpoints, a stretch at a time
// so that the second look at the bytes finds them in the cache. Out of memory, each index stops
// where it had got to; the text shown ends there.
void DecodedRecord::scan(bool more) {
    constexpr qsizetype kStretch = 16 * kBlock;
    bool fine = true;
    for (qsizetype end = std::min(size_, scanned_ + kStretch); fine;
         end = std::min(size_, end + kStretch)) {
        fine = measureUpTo(end, more || end < size_) && indexLinesUpTo(end);
        if (end == size_) break;
    }
}

// The UTF-8 checkpoints up to `end` (less a sequence cut short there, with `more`).
bool DecodedRecord::measureUpTo(qsizetype end, bool more) {
    const QByteArrayView all = view().first(end);
    try {
        while (scanned_ < end) {
            const qsizetype edge = qsizetype(blockUnits_.size()) * kBlock;
            qsizetype units = units_;
            const qsizetype reached =
                scanned_ + utf8().measure(all.sliced(scanned_), edge - scanned_, units, more);
            if (reached < edge) {
                scanned_ = reached;
                units_ = units;
                break;
            }
            blockUnits_.push_back(units);
            blockLag_.push_back(uint8_t(reached - edge));
            scanned_ = reached;
            units_ = units;
        }
    } catch (const std::bad_alloc&) {
        blockUnits_.resize(blockLag_.size());  // a checkpoint is both or neither
        return false;
    }
    return true;
}

bool DecodedRecord::indexLinesUpTo(qsizetype end) {
    if (indexed_ >= end) return true;
    try {
        lines_.extend(view().first(end), indexed_);
        indexed_ = end;
    } catch (const std::bad_alloc&) {
        indexed_ = lines_.count() ? lines_.start(lines_.count() - 1) : 0;
        return false;
    }
    return true;
}

qsizetype DecodedRecord::shownBytes() const {
    const qsizetype bytes = encoding_->singleByte() ? size_ : scanned_;
    return std::min(bytes, indexed_);
}

qsizetype DecodedRecord::length() const {
    if (encoding_->singleByte()) return shownBytes();
    return shownBytes() == scanned_ ? units_ : unitOf(shownBytes());
}

DecodedRecord::Place DecodedRecord::checkpoint(qsizetype block) const {
    return {block * kBlock + blockLag_[block], qsizetype(blockUnits_[block])};
}

qsizetype DecodedRecord::unitOf(qsizetype byte) const {
    if (encoding_->singleByte() || byte <= 0) return std::max<qsizetype>(byte, 0);
    qsizetype block = std::min(byte / kBlock, qsizetype(blockUnits_.size()) - 1);
    Place from = checkpoint(block);
    if (from.byte > byte) from = checkpoint(--block);
    qsizetype units = from.unit;
    utf8().measure(view().sliced(from.byte), byte - from.byte, units);
    return units;
}

DecodedRecord::Place DecodedRecord::locate(qsizetype position) const {
    if (encoding_->singleByte()) return {position, position};
    const auto after = std::upper_bound(blockUnits_.begin(), blockUnits_.end(), qint64(position));
    const qsizetype block = std::max<qsizetype>(0, after - blockUnits_.begin() - 1);
    const Place from = checkpoint(block);
    const QByteArrayView rest = view().first(shownBytes()).sliced(from.byte);
    const qsizetype byte = from.byte + utf8().byteOfUnit(rest, position - from.unit);
    // The unit where that character starts: one before `position` inside a pair of surrogates.
    const bool pair = byte < shownBytes() && utf8SequenceLength(view(), byte) == 4;
    qsizetype unit = position;
    if (pair && byte > from.byte) {
        qsizetype before = from.unit;
        utf8().measure(rest, byte - from.byte, before);
        unit = before;
    } else if (pair) {
        unit = from.unit;
    }
    return {byte, unit};
}

qsizetype DecodedRecord::byteOf(qsizetype position) const { return locate(position).byte; }

qsizetype DecodedRecord::unitAtOrBefore(qsizetype byte) const {
    byte = std::clamp<qsizetype>(byte, 0, shownBytes());
    const qsizetype unit = unitOf(byte);
    // Inside a character, unitOf() counts it whole: step back to where it starts.
    return byteOf(unit) > byte ? unitOf(byteOf(unit - 1)) : unit;
}

void DecodedRecord::decodeAppend(qsizetype from, qsizetype to, QString& out) const {
    to = std::min(to, length());
    if (from >= to) return;
    if (encoding_->singleByte()) {
        encoding_->decode(view().sliced(from, to - from), out);
        return;
    }
    const Place first = locate(from);
    const Place last = locate(to - 1);
    const qsizetype end = last.byte + encoding_->characterLength(view(), last.byte);
    const qsizetype at = out.size();
    encoding_->decode(view().sliced(first.byte, end - first.byte), out);
    // A pair of surrogates may be cut at either end.
    out.truncate(at + to - first.unit);
    if (from > first.unit) out.remove(at, from - first.unit);
}

QString DecodedRecord::decode(qsizetype from, qsizetype to) const {
    QString out;
    decodeAppend(from, to, out);
    return out;
}

QChar DecodedRecord::at(qsizetype position) const {
    if (encoding_->singleByte()) {
        const uchar byte = uchar(view()[position]);
        const char16_t c = encoding_->character(byte);
        return c || !byte ? QChar(c) : rawByte(byte);
    }
    const uchar byte = uchar(view()[byteOf(position)]);
    if (byte < 0x80) return QChar(byte);  // the common case, and every line break
    QString one;
    decodeAppend(position, position + 1, one);
    return one.at(0);
}

qsizetype DecodedRecord::startCount() const { return lines_.countUpTo(shownBytes()); }

qsizetype DecodedRecord::start(qsizetype n) const { return unitOf(lines_.start(n)); }

qsizetype DecodedRecord::countUpTo(qsizetype position) const {
    if (position >= length()) return startCount();
    return lines_.countUpTo(byteOf(position));
}

}  // namespace tolvik
