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

constexpr QByteArrayView kByteOrderMark("\xEF\xBB\xBF");

}  // namespace

Utf8Stream::Utf8Stream()
    : decoder_(QStringDecoder::Utf8,
               QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom) {}

void Utf8Stream::reset() {
    carry_.clear();
    atStart_ = true;
}

// Decodes bytes that end on a whole character onto the end of `out`.
void Utf8Stream::decodeWhole(QByteArrayView bytes, QString& out) {
    if (atStart_ && !bytes.isEmpty()) {
        if (bytes.startsWith(kByteOrderMark)) bytes = bytes.sliced(kByteOrderMark.size());
        atStart_ = false;
    }
    if (bytes.isEmpty()) return;
    const qsizetype old = out.size();
    out.resize(old + decoder_.requiredSpace(bytes.size()));  // grows geometrically, in place
    QChar* end = decoder_.appendToBuffer(out.data() + old, bytes);
    out.truncate(end - out.constData());
}

void Utf8Stream::decodeAppend(QByteArrayView piece, QString& out) {
    if (carry_.isEmpty()) {
        const qsizetype cut = unfinishedTail(piece);
        carry_ = piece.sliced(cut).toByteArray();
        decodeWhole(piece.first(cut), out);
        return;
    }
    // A character was split: join it with the new piece (rare enough for a copy).
    QByteArray joined = carry_;
    joined.append(piece);
    const qsizetype cut = unfinishedTail(joined);
    carry_ = joined.sliced(cut);
    decodeWhole(QByteArrayView(joined).first(cut), out);
}

QString Utf8Stream::decode(QByteArrayView piece) {
    QString text;
    decodeAppend(piece, text);
    return text;
}

QString Utf8Stream::finish() {
    // What waits is never a whole character, so never a byte order mark.
    QString rest = QString::fromUtf8(carry_);
    carry_.clear();
    if (!rest.isEmpty()) atStart_ = false;
    return rest;
}

}  // namespace tolvik
