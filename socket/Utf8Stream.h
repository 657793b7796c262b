#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

namespace tolvik {

// Decodes a UTF-8 byte stream that arrives in pieces of any size. The text produced over all
// pieces, plus finish(), equals QString::fromUtf8 of all the bytes at once: a character split
// across pieces comes out whole, and invalid bytes come out as U+FFFD. Like fromUtf8, it leaves
// out a byte order mark at the very start of the stream; one anywhere else is kept (U+FEFF),
// wherever the pieces were cut.
class Utf8Stream {
public:
    Utf8Stream();

    // Decodes what can be decoded now onto the end of `out`, in place (no temporary string);
    // up to three bytes of an unfinished character wait for the next piece.
    void decodeAppend(QByteArrayView piece, QString& out);
    // The same, returned as a string of its own.
    QString decode(QByteArrayView piece);
    // Ends the stream: bytes still waiting come out as replacement characters.
    QString finish();
    // Forgets anything waiting, for a new stream.
    void reset();

private:
    void decodeWhole(QByteArrayView bytes, QString& out);

    QByteArray carry_;
    bool atStart_ = true;  // nothing decoded yet: a leading byte order mark is left out
    // Stateless: every call stands alone (the unfinished tail is our carry), and it keeps a byte
    // order mark, which QString::fromUtf8 drops at the start of whatever it is given.
    QStringDecoder decoder_;
};

}  // namespace tolvik
