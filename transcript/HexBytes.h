#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

#include "transcript/TranscriptModel.h"

namespace tolvik {

// The bytes the transcript stands for now, as the hex view shows them: the received bytes where
// the text is theirs, and what the user typed encoded in the chosen encoding (a character it
// cannot hold as UTF-8, as Save As writes it). Taken from a snapshot, so it costs the stretches
// of the text, not its bytes, and stays as it was when taken.
//
// Positions of the text and offsets of the bytes map both ways: a character is all of its bytes.
class HexBytes {
public:
    HexBytes() = default;
    explicit HexBytes(const TranscriptModel& model);

    qsizetype size() const { return size_; }
    // The bytes from `from` to `to`.
    QByteArray copy(qsizetype from, qsizetype to) const;
    // Calls visit(QByteArrayView) for the bytes from `from` to `to` in order, in as few pieces
    // as they lie in (a received stretch is one piece, however long).
    template <typename Visit>
    void forEachPiece(qsizetype from, qsizetype to, Visit visit) const;

    // The first byte of the character at `position`; size() at the end of the text.
    qsizetype byteOf(qsizetype position) const;
    // The position of the character that byte `byte` is part of; the text's end for size().
    qsizetype positionOf(qsizetype byte) const;
    // The position after that character: where a selection ending inside it ends.
    qsizetype positionAfter(qsizetype byte) const;

    // Where `needle` begins, looking forward from `from`, or backward from `from` (a match that
    // begins there included); -1 for none.
    qsizetype indexOf(QByteArrayView needle, qsizetype from, bool forward = true) const;

private:
    // A stretch of the text: `length` units from `position` that are `size` bytes from `byte`
    // in the whole, taken from the record at `source` or from typed_ at `source`.
    struct Stretch {
        bool added = false;
        qsizetype position = 0;
        qsizetype length = 0;
        qsizetype byte = 0;
        qsizetype size = 0;
        qsizetype source = 0;
        qsizetype typedFrom = 0;  // the stretch's units in the snapshot's typed text
    };
    const Stretch* stretchOfByte(qsizetype byte) const;
    const Stretch* stretchOfPosition(qsizetype position) const;
    qsizetype typedBytesBefore(const Stretch& s, qsizetype units) const;

    TextSnapshot snapshot_;
    const DecodedRecord* record_ = nullptr;
    QByteArray typed_;  // the typed stretches, encoded, one after another
    std::vector<Stretch> stretches_;
    qsizetype size_ = 0;
    qsizetype length_ = 0;
};

template <typename Visit>
void HexBytes::forEachPiece(qsizetype from, qsizetype to, Visit visit) const {
    for (const Stretch& s : stretches_) {
        const qsizetype start = std::max(from, s.byte), end = std::min(to, s.byte + s.size);
        if (start >= end) continue;
        const QByteArrayView source = s.added ? QByteArrayView(typed_) : snapshot_.received();
        visit(source.sliced(s.source + start - s.byte, end - start));
    }
}

// The width of the offsets of `size` bytes: as many hex digits as the largest row offset needs.
int hexOffsetDigits(qsizetype size);
// One row of the hex view: the offset, the bytes (at most 16) as hex pairs with a wider gap after
// the eighth, and the same bytes as characters, a byte that is not printable ASCII as "·". A
// short row is padded so that its characters stand under the others'.
QString hexRow(qsizetype offset, QByteArrayView bytes, int digits);
// Where the parts of a row begin, in characters: the pair of byte i, and its character.
int hexPairColumn(int digits, int i);
int hexCharColumn(int digits, int i);
inline constexpr int kHexRowBytes = 16;

}  // namespace tolvik
