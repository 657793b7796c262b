#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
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

    // Appends `text` in this encoding to `out`. Returns the index in `text` of the first
    // character the encoding cannot hold (then `out` holds what came before it), or -1.
    qsizetype encode(QStringView text, QByteArray& out) const;
    // The character of one byte of an 8-bit encoding; 0 for a byte that has none (also for every
    // byte from 80 on in UTF-8, whose bytes do not stand alone).
    char16_t character(uchar byte) const;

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

// Every encoding, UTF-8 first (the default), in the order the menu shows them.
const QList<const Encoding*>& encodings();
const Encoding& utf8();
// The encoding named `id`, or null.
const Encoding* encodingById(const QString& id);

}  // namespace tolvik
