#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>
#include <QStringView>

namespace tolvik {

// One mapping between the characters a person reads and types and the bytes on the wire: UTF-8,
// or an 8-bit encoding given as a table of its upper half (the lower half is ASCII in all of
// them). Plain data: a new 8-bit encoding is a new table, not new code.
//
// A raw byte can travel inside text: a lone low surrogate U+DC80 to U+DCFF stands for the byte
// 80 to FF (as Python's surrogateescape), and goes out as that byte in every encoding. Nothing a
// person types is a lone surrogate, so the stand-in never meets a real character.
class Encoding {
public:
    // `upper`: the characters of bytes 80 to FF, 0 where a byte has none; null for UTF-8.
    constexpr Encoding(const char* id, const char* menuText, const char16_t* upper)
        : id_(id), menuText_(menuText), upper_(upper) {}

    QString id() const { return QString::fromLatin1(id_); }
    // As the encoding's menu item reads, with its mnemonic ("&UTF-8").
    QString menuText() const { return QString::fromUtf8(menuText_); }
    bool isUtf8() const { return upper_ == nullptr; }
    // As a person reads it ("Latin-1 (ISO 8859-1)").
    QString name() const { return menuText().remove(u'&'); }

    // Appends `text` in this encoding to `out`. Returns the index in `text` of the first
    // character the encoding cannot hold (then `out` holds what came before it), or -1.
    qsizetype encode(QStringView text, QByteArray& out) const;
    // Appends all of `text`: a character this encoding cannot hold goes as UTF-8 (half of a
    // surrogate pair alone as U+FFFD), as typed text is kept. Returns how many went so.
    qsizetype encodeOrUtf8(QStringView text, QByteArray& out) const;
    // The character of one byte of an 8-bit encoding; 0 for a byte that has none (also for every
    // byte from 80 on in UTF-8, whose bytes do not stand alone).
    char16_t character(uchar byte) const;

    // Bytes to text. Every byte is read: a byte that is no character, or in UTF-8 one that does
    // not begin a whole well-formed sequence (a stray continuation, an overlong form, a
    // surrogate, past U+10FFFF, a sequence cut short), comes out as rawByte(byte), one for each
    // byte, so the text always tells exactly which bytes came. A byte order mark is a character
    // (U+FEFF) like any other.
    //
    // Decodes `bytes` onto the end of `out`; returns how many were decoded. With `more` (further
    // bytes may follow), a UTF-8 sequence that is well-formed so far but cut short by the end
    // waits (up to three bytes, not decoded); without, it comes out byte by byte.
    qsizetype decode(QByteArrayView bytes, QString& out, bool more = false) const;
    // The same count without the text: adds to `units` the UTF-16 units the text would have, up
    // to the first character boundary at or after `limit` (or the end, less a waiting sequence
    // with `more`), and returns that boundary. One character is never counted in part: a pair
    // of surrogates counts two.
    qsizetype measure(QByteArrayView bytes, qsizetype limit, qsizetype& units,
                      bool more = false) const;
    // Where in `bytes` (which start at a character boundary) the character holding UTF-16 unit
    // `unit` starts, counted by measure()'s rules; bytes.size() at or past the end.
    qsizetype byteOfUnit(QByteArrayView bytes, qsizetype unit) const;
    // The length of the character at `at` in bytes (1 to 4), as decode() reads it.
    qsizetype characterLength(QByteArrayView bytes, qsizetype at) const;
    // Whether every byte is its own character, one UTF-16 unit each (all but UTF-8).
    bool singleByte() const { return upper_ != nullptr; }

private:
    qsizetype encodeUtf8(QStringView text, QByteArray& out) const;

    const char* id_;
    const char* menuText_;
    const char16_t* upper_;
};

// The text that stands for raw byte `byte` (the byte itself below 80).
inline QChar rawByte(uchar byte) {
    return QChar(byte < 0x80 ? char16_t(byte) : char16_t(0xDC00 + byte));
}
// Whether `c` stands for a raw byte from 80 to FF.
inline bool isRawByte(QChar c) { return c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF; }
// The byte a raw-byte stand-in stands for.
inline uchar rawByteValue(QChar c) { return uchar(c.unicode() - 0xDC00); }

// The length of the well-formed UTF-8 sequence at `at` (1 to 4); 0 when the byte there begins
// none; -1 when the bytes end before a sequence that is well-formed so far is whole.
int utf8SequenceLength(QByteArrayView bytes, qsizetype at);
// How many bytes from `at` on are ASCII (below 80), looked at 16 at a time where SSE2 is there.
qsizetype asciiRun(QByteArrayView bytes, qsizetype at);
// Whether the bytes end inside a UTF-8 sequence that more bytes could finish.
bool endsInsideSequence(QByteArrayView bytes);
// The character at `at` of `text` for a message: quoted, with its code ("“€” (U+20AC)"); a
// control or half of a pair by its code alone.
QString describeCharacter(QStringView text, qsizetype at);
// The units of the character at `at`: 2 for a surrogate pair, else 1 (half a pair alone too).
qsizetype characterWidth(QStringView text, qsizetype at);
// Two upper-case hex digits for each byte, separated by `separator` when it is not 0.
QString hexBytes(QByteArrayView bytes, char separator = ' ');
// The bytes that hex pairs name ("FF FB 01", "ff:fb:01", "FF"), or nothing when `text` is not
// pairs of two hex digits each, apart by spaces, commas or colons: "cafe" is a word, not two
// bytes.
std::optional<QByteArray> bytesOfHex(QStringView text);

// Every encoding, UTF-8 first (the default), in the order the menu shows them.
const QList<const Encoding*>& encodings();
const Encoding& utf8();
// The encoding named `id`, or null.
const Encoding* encodingById(const QString& id);

}  // namespace tolvik
