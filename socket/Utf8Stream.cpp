#include "socket/Utf8Stream.h"

namespace tolvik {
namespace {

// Number of bytes of the sequence a lead byte starts; 1 for bytes that can only stand alone
// (ASCII, and bytes no valid sequence starts with, which decode to U+FFFD on their own).
int sequenceLength(unsigned char lead) {
    if (lead >= 0xC0 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
}

// Where the unfinished character at the end of `bytes` starts, or bytes.size() if none.
qsizetype unfinishedTail(QByteArrayView bytes) {
    const qsizetype size = bytes.size();
    for (qsizetype back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[size - back]);
        if ((byte & 0xC0) == 0x80) continue;  // continuation byte: look further back
        return sequenceLength(byte) > back ? size - back : size;
    }
    return size;
}

}  // namespace

QString Utf8Stream::decode(QByteArrayView piece) {
    if (carry_.isEmpty()) {
        const qsizetype cut = unfinishedTail(piece);
        carry_ = piece.sliced(cut).toByteArray();
        return QString::fromUtf8(piece.first(cut));
    }
    QByteArray joined = carry_;
    joined.append(piece);
    const qsizetype cut = unfinishedTail(joined);
    carry_ = joined.sliced(cut);
    joined.truncate(cut);
    return QString::fromUtf8(joined);
}

QString Utf8Stream::finish() {
    QString rest = QString::fromUtf8(carry_);
    carry_.clear();
    return rest;
}

}  // namespace tolvik
