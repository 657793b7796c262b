#pragma once

#include <QByteArrayView>
#include <QString>

namespace tolvik {

// Decodes a UTF-8 byte stream that arrives in pieces of any size. The text produced over all
// pieces, plus finish(), equals QString::fromUtf8 of all the bytes at once: a character split
// across pieces comes out whole, and invalid bytes come out as U+FFFD.
class Utf8Stream {
public:
    // Decodes what can be decoded now; up to three bytes of an unfinished character wait.
    QString decode(QByteArrayView piece);
    // Ends the stream: bytes still waiting come out as replacement characters.
    QString finish();
    // Forgets anything waiting, for a new stream.
    void reset() { carry_.clear(); }

private:
    QByteArray carry_;
};

}  // namespace tolvik
