#include "encoding/Encoding.h"

#include <algorithm>
#include <array>
#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvik {

namespace {

// The upper halves, as Python's codecs decode bytes 80 to FF (tests check them against it).
constexpr std::array<char16_t, 128> kLatin1 = [] {
    // Entry i is 0x80 + i, so every byte decodes to the code point of the same value; decode
    // relies on this for its fast path.
    std::array<char16_t, 128> table{};
    for (int i = 0; i < 128; ++i) table[i] = char16_t(0x80 + i);
    return table;
}();

// clang-format off
constexpr char16_t kWindows1252[128] = {
    0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x0000, 0x017D, 0x0000,
    0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x0000, 0x017E, 0x0178,
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};
// clang-format on

// clang-format off
constexpr char16_t kCp437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// clang-format on

constexpr Encoding kUtf8("utf-8", "&UTF-8", nullptr);
// decode recognises this encoding by comparing its table pointer with kLatin1.data(), so it must
// be built from that same array.
constexpr Encoding kLatin1Encoding("latin-1", "&Latin-1 (ISO 8859-1)", kLatin1.data());
constexpr Encoding kWindows1252Encoding("windows-1252", "&Windows-1252", kWindows1252);
constexpr Encoding kCp437Encoding("cp437", "&DOS (CP437)", kCp437);

}  // namespace

const QList<const Encoding*>& encodings() {
    // Built once, on the first call; UTF-8 stays first because it is the default.
    static const QList<const Encoding*> all{&kUtf8, &kLatin1Encoding, &kWindows1252Encoding,
                                            &kCp437Encoding};
    return all;
}

const Encoding& utf8() { return kUtf8; }

const Encoding* encodingById(const QString& id) {
    // A plain linear search; an id that matches nothing gives null.
    for (const Encoding* encoding : encodings())
        if (encoding->id() == id) return encoding;
    return nullptr;
}

char16_t Encoding::character(uchar byte) const {
    if (byte < 0x80) return byte;
    // UTF-8 has no table, so every byte from 80 on gives 0 there; in a table a 0 entry means the
    // byte has no character.
    return upper_ ? upper_[byte - 0x80] : 0;
}

qsizetype Encoding::encode(QStringView text, QByteArray& out) const {
    if (!upper_) return encodeUtf8(text, out);
    out.reserve(out.size() + text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            out.append(char(c));
            continue;
        }
        if (isRawByte(QChar(c))) {
            out.append(char(c - 0xDC00));
            continue;
        }
        qsizetype byte = 0;
        while (byte < 128 && upper_[byte] != c) ++byte;
        // Stops at the first character the table lacks; `out` keeps the bytes of everything before
        // it.
        if (byte == 128) return i;
        out.append(char(0x80 + byte));
    }
    return -1;
}

qsizetype Encoding::encodeUtf8(QStringView text, QByteArray& out) const {
    out.reserve(out.size() + text.size() * 3);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (isRawByte(c)) {
            out.append(char(c.unicode() - 0xDC00));
            continue;
        }
        char32_t code = c.unicode();
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(c, text[i + 1]);
            ++i;
        } else if (c.isSurrogate()) {
            // Only a half with no partner reaches here; nothing is appended for it.
            return i;  // half of a pair: no character at all
        }
        if (code < 0x80) {
            out.append(char(code));
        } else if (code < 0x800) {
            out.append(char(0xC0 | (code >> 6))).append(char(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            // Example: U+20AC gives 0xE0|2, 0x80|0x02 and 0x80|0x2C, which are E2 82 AC.
            out.append(char(0xE0 | (code >> 12)))
                .append(char(0x80 | ((code >> 6) & 0x3F)))
                .append(char(0x80 | (code & 0x3F)));
        } else {
            out.append(char(0xF0 | (code >> 18)))
                .append(char(0x80 | ((code >> 12) & 0x3F)))
                .append(char(0x80 | ((code >> 6) & 0x3F)))
                .append(char(0x80 | (code & 0x3F)));
        }
    }
    return -1;
}

// ---- Bytes to text ----

int utf8SequenceLength(QByteArrayView bytes, qsizetype at) {
    // The caller must pass `at` below bytes.size(); only the follow-up bytes are checked against
    // the end.
    const auto byte = [&](qsizetype i) { return uchar(bytes[at + i]); };
    const uchar lead = byte(0);
    if (lead < 0x80) return 1;
    int length = 0;
    uchar low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 80 80 would be an overlong form of a smaller code, so its second byte must be at
        // least A0 and the sequence yields 0.
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        // A continuation byte (80 to BF), C0, C1 or any byte from F5 up begins no sequence.
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        // -1 is returned only when every byte so far was in range, so a bad byte before the end
        // still gives 0.
        if (at + i >= bytes.size()) return -1;
        const uchar c = byte(i);
        if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return 0;
    }
    return length;
}

qsizetype asciiRun(QByteArrayView bytes, qsizetype at) {
    const uchar* const data = reinterpret_cast<const uchar*>(bytes.data());
    qsizetype i = at;
    const qsizetype end = bytes.size();
#if defined(__SSE2__)
    for (; end - i >= 16; i += 16) {
        const int mask =
            _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)));
        // Each set bit of the mask marks a byte at or above 80; for example, mask 0x0010 puts the
        // first such byte 4 past i.
        if (mask) return i + std::countr_zero(unsigned(mask)) - at;
    }
#endif
    while (i < end && data[i] < 0x80) ++i;
    return i - at;
}

bool endsInsideSequence(QByteArrayView bytes) {
    // Only the last three bytes can hold an unfinished lead, and continuation bytes on the way are
    // skipped.
    for (qsizetype back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const qsizetype at = bytes.size() - back;
        const uchar b = uchar(bytes[at]);
        if (b < 0x80) return false;
        // Example: a buffer ending E2 82 finds 82, then the lead E2, whose sequence is cut short
        // (-1), so the result is true.
        if (b >= 0xC0) return utf8SequenceLength(bytes, at) < 0;
    }
    return false;
}

QString describeCharacter(QStringView text, qsizetype at) {
    const QChar c = text[at];
    char32_t code = c.unicode();
    const bool pair = c.isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate();
    if (pair) code = QChar::surrogateToUcs4(c, text[at + 1]);
    const QString number = QStringLiteral("U+%1").arg(
        QString::number(uint(code), 16).toUpper().rightJustified(4, u'0'));
    // A lone half or a character that does not print gets its code alone, with no quoted glyph.
    if ((c.isSurrogate() && !pair) || !QChar::isPrint(code)) return number;
    return QStringLiteral("\u201C%1\u201D (%2)").arg(text.sliced(at, pair ? 2 : 1), number);
}

QString hexBytes(QByteArrayView bytes, char separator) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    if (bytes.isEmpty()) return {};
    const qsizetype step = separator ? 3 : 2;
    // With a separator, three bytes take 3*3-1 = 8 characters ("FF FB 01"); without one, two per
    // byte. Every slot of the uninitialised buffer is written below.
    QString out(bytes.size() * step - (step - 2), Qt::Uninitialized);
    char16_t* to = reinterpret_cast<char16_t*>(out.data());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (i > 0 && separator) *to++ = char16_t(uchar(separator));
        const uchar b = uchar(bytes[i]);
        *to++ = kDigits[b >> 4];
        *to++ = kDigits[b & 15];
    }
    return out;
}

std::optional<QByteArray> bytesOfHex(QStringView text) {
    const auto digit = [](QChar c) {
        // Anything from 80 up gets -1 before lower-casing, so only ASCII hex digits count.
        return c.unicode() < 0x80 ? int(QStringView(u"0123456789abcdef").indexOf(c.toLower())) : -1;
    };
    QByteArray out;
    qsizetype i = 0;
    const auto separator = [&](qsizetype k) {
        // A tab separates too, as well as space, comma and colon.
        return k < text.size() && (text[k] == u' ' || text[k] == u',' || text[k] == u':' ||
                                   text[k] == u'\t');
    };
    while (i < text.size()) {
        if (separator(i)) {
            ++i;
            continue;
        }
        // Exactly two digits, then a separator or the end.
        if (i + 1 >= text.size() || digit(text[i]) < 0 || digit(text[i + 1]) < 0) return {};
        // The character after a pair must be a separator, so "cafe" fails here rather than giving
        // two bytes.
        if (i + 2 < text.size() && !separator(i + 2)) return {};
        out.append(char(digit(text[i]) << 4 | digit(text[i + 1])));
        i += 2;
    }
    // Text that is empty or holds only separators names no bytes.
    if (out.isEmpty()) return {};
    return out;
}

qsizetype characterWidth(QStringView text, qsizetype at) {
    return text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate()
               ? 2
               : 1;
}

qsizetype Encoding::encodeOrUtf8(QStringView text, QByteArray& out) const {
    qsizetype fellBack = 0;
    while (!text.isEmpty()) {
        // Encodes up to the first character this encoding lacks, then sends that one character as
        // UTF-8 and goes on after it.
        const qsizetype stop = encode(text, out);
        if (stop < 0) break;
        const qsizetype width = characterWidth(text, stop);
        // A lone surrogate half has no UTF-8 form; encodeUtf8 then appends nothing, so the three
        // replacement bytes go in its place.
        if (utf8().encode(text.sliced(stop, width), out) >= 0) out.append("\xEF\xBF\xBD");
        ++fellBack;
        text = text.sliced(stop + width);
    }
    return fellBack;
}

qsizetype Encoding::characterLength(QByteArrayView bytes, qsizetype at) const {
    if (upper_) return 1;
    return std::max(1, utf8SequenceLength(bytes, at));
}

qsizetype Encoding::decode(QByteArrayView bytes, QString& out, bool more) const {
    const qsizetype end = bytes.size();
    if (upper_ == kLatin1.data()) {
        out.append(QLatin1StringView(bytes));
        // Every byte is its own code point here, so the whole view appends at once and nothing
        // ever waits, whatever `more` says.
        return end;
    }
    out.reserve(out.size() + end);
    qsizetype i = 0;
    while (i < end) {
        const qsizetype run = asciiRun(bytes, i);
        if (run > 0) {
            out.append(QLatin1StringView(bytes.sliced(i, run)));
            i += run;
            continue;
        }
        const uchar lead = uchar(bytes[i]);
        if (upper_) {
            const char16_t c = upper_[lead - 0x80];
            out.append(c ? QChar(c) : rawByte(lead));
            ++i;
            continue;
        }
        const int length = utf8SequenceLength(bytes, i);
        // Returning i leaves the unfinished sequence undecoded so the caller can offer it again
        // with more bytes.
        if (length < 0 && more) break;
        if (length <= 0) {
            out.append(rawByte(lead));
            ++i;
            continue;
        }
        // The mask keeps the lead's payload bits: 0x1F for length 2, 0x0F for 3, 0x07 for 4.
        // Example: E2 82 AC builds 2, then 0x82, then 0x20AC.
        char32_t code = lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) code = (code << 6) | (uchar(bytes[i + k]) & 0x3F);
        if (code >= 0x10000) {
            // A code from 10000 up needs two UTF-16 units, which is why measure counts length 4 as
            // 2.
            out.append(QChar::highSurrogate(code)).append(QChar::lowSurrogate(code));
        } else {
            out.append(QChar(char16_t(code)));
        }
        i += length;
    }
    return i;
}

qsizetype Encoding::measure(QByteArrayView bytes, qsizetype limit, qsizetype& units,
                            bool more) const {
    const qsizetype end = bytes.size();
    limit = std::min(limit, end);
    if (upper_) {
        // One unit per byte, so the boundary is simply `limit`.
        units += limit;
        return limit;
    }
    qsizetype i = 0;
    while (i < limit) {
        // The ASCII run is capped at `limit`, but a multi-byte character that starts before the
        // limit is counted whole, so the boundary can lie past it.
        const qsizetype run = asciiRun(bytes.first(limit), i);
        units += run;
        i += run;
        if (i >= limit) break;
        const int length = utf8SequenceLength(bytes, i);
        if (length < 0 && more) break;
        units += length == 4 ? 2 : 1;
        i += std::max(1, length);
    }
    return i;
}

qsizetype Encoding::byteOfUnit(QByteArrayView bytes, qsizetype unit) const {
    if (upper_) return std::min(unit, bytes.size());
    qsizetype i = 0, units = 0;
    while (i < bytes.size()) {
        // Caps the run at the units still wanted, so i lands exactly on `unit`. Example: for
        // "ab€de" and unit 4, "ab" gives 2, € gives 3, and a run of one more ends at byte 6, which
        // holds 'e'.
        const qsizetype run = asciiRun(bytes.first(std::min(bytes.size(), i + unit - units)), i);
        units += run;
        i += run;
        if (i >= bytes.size() || units >= unit) {
            if (units >= unit) return i;
            break;
        }
        const int length = utf8SequenceLength(bytes, i);
        const qsizetype width = length == 4 ? 2 : 1;
        // When `unit` is the second half of a pair, the answer is where the pair starts.
        if (units + width > unit) return i;
        units += width;
        i += std::max(1, length);
    }
    return bytes.size();
}

}  // namespace tolvik
