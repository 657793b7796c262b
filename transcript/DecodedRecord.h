#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "encoding/Encoding.h"
#include "transcript/LineIndex.h"

namespace tolvik {

// Bytes that someone else appends to and shares for reading (the socket's record of what came).
using SharedBytes = std::shared_ptr<const QByteArray>;

// The received bytes read as text in one encoding, without a decoded copy: the length in UTF-16
// units, any part decoded on request, the line starts, and positions both ways between bytes
// and units (a position is a unit, as in a QString of the whole text). Costs a byte a byte (the
// bytes are the owner's, held by reference) plus about four bytes a line break and nine bytes
// for each 4 KiB.
//
// What a UTF-8 text is, how many units it has and where they lie, is kept as the bytes come, in
// checkpoints (the units before the first character boundary of each 4 KiB block), so that a
// change of encoding costs nothing and a position is found by a walk of at most a block. In an
// 8-bit encoding a byte is a unit. In UTF-8, a sequence cut short at the end waits for the rest
// (it is not shown) until the record is whole (`ended`).
class DecodedRecord {
public:
    static constexpr qsizetype kBlock = 4096;

    // The record is now the first `size` bytes of `bytes`; with `ended`, nothing more comes.
    // Returns whether that extends what was held (the same buffer, or bytes that start with the
    // ones held, and the text shown before still starts the new one); then only the new part is
    // scanned. Out of memory for the indexes, the text
    // shown ends earlier (at the last break indexed) and the next call scans on from there.
    bool set(const SharedBytes& bytes, qsizetype size, bool ended);
    void setEncoding(const Encoding& encoding) { encoding_ = &encoding; }
    const Encoding& encoding() const { return *encoding_; }

    const SharedBytes& bytes() const { return bytes_; }
    qsizetype size() const { return size_; }
    bool ended() const { return ended_; }
    // The bytes shown (all but a UTF-8 sequence still waiting), and the units they decode to.
    qsizetype shownBytes() const;
    qsizetype length() const;

    // The byte where the character holding unit `position` starts.
    qsizetype byteOf(qsizetype position) const;
    // The unit where the character at byte `byte` (a character boundary) starts.
    qsizetype unitOf(qsizetype byte) const;
    // The same for any byte shown: where the character holding it starts.
    qsizetype unitAtOrBefore(qsizetype byte) const;
    // The units from `from` to `to`, decoded.
    QString decode(qsizetype from, qsizetype to) const;
    void decodeAppend(qsizetype from, qsizetype to, QString& out) const;
    QChar at(qsizetype position) const;
    QByteArrayView view() const { return QByteArrayView(*bytes_).first(size_); }

    // Line starts in units (see LineIndex).
    qsizetype startCount() const;
    qsizetype start(qsizetype n) const;
    qsizetype countUpTo(qsizetype position) const;

private:
    struct Place {
        qsizetype byte = 0;
        qsizetype unit = 0;
    };
    bool rereads(QByteArrayView next, bool ended) const;
    void scan(bool more);
    bool measureUpTo(qsizetype end, bool more);
    bool indexLinesUpTo(qsizetype end);
    Place checkpoint(qsizetype block) const;
    // The start of the character holding `position`: its byte and its first unit.
    Place locate(qsizetype position) const;

    SharedBytes bytes_ = std::make_shared<const QByteArray>();
    qsizetype size_ = 0;
    bool ended_ = true;
    const Encoding* encoding_ = &utf8();
    LineIndex lines_;  // in bytes, up to indexed_
    qsizetype indexed_ = 0;
    // UTF-8, always kept: the units before the first boundary at or after k * kBlock, and how
    // far past k * kBlock that boundary lies (0 to 3). scanned_ is a boundary, units_ its unit.
    std::vector<qint64> blockUnits_{0};
    std::vector<uint8_t> blockLag_{0};
    qsizetype scanned_ = 0;
    qsizetype units_ = 0;
};

}  // namespace tolvik
