#include "transcript/TextSearch.h"

#include <algorithm>
#include <bit>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvik {
namespace {

// The characters of the Basic Multilingual Plane that fold to each case fold, for those that
// more than one character folds to (k, K and the Kelvin sign; s, S and the long s; ...): made
// once, from Qt's own tables, so that a case-insensitive scan meets every character that
// QStringView::compare takes for the same.
const std::vector<std::vector<char16_t>>& foldGroups() {
    static const std::vector<std::vector<char16_t>> groups = [] {
        std::vector<std::vector<char16_t>> byFold(0x10000);
        for (char32_t u = 0; u < 0x10000; ++u)
            if (!QChar::isSurrogate(u)) byFold[QChar::toCaseFolded(u)].push_back(char16_t(u));
        return byFold;
    }();
    return groups;
}

// A character of the needle in every form that a match may meet there: itself, and without
// regard to case all that fold as it does. A surrogate stands for itself (case pairs outside the
// Basic Multilingual Plane share their high surrogate); `any` (a low surrogate without regard to
// case) lets every character pass.
struct FirstForms {
    char16_t forms[4] = {};
    int count = 0;
    bool any = false;

    FirstForms(QChar c, bool matchCase) {
        add(c.unicode());
        if (matchCase || c.isHighSurrogate()) return;
        if (c.isLowSurrogate()) {
            any = true;
            return;
        }
        for (const char16_t form : foldGroups()[c.toCaseFolded().unicode()]) add(form);
    }
    void add(char16_t c) {
        if (count < 4 && std::find(forms, forms + count, c) == forms + count) forms[count++] = c;
    }
    bool has(char16_t c) const {
        return any || std::find(forms, forms + count, c) != forms + count;
    }
#if defined(__SSE2__)
    // A bit for each of the eight characters at `at` that is one of the forms.
    unsigned mask(const char16_t* at) const {
        const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        __m128i hits = _mm_setzero_si128();
        for (int i = 0; i < count; ++i)
            hits = _mm_or_si128(hits, _mm_cmpeq_epi16(chars, _mm_set1_epi16(short(forms[i]))));
        return unsigned(_mm_movemask_epi8(_mm_packs_epi16(hits, _mm_setzero_si128())));
    }
#endif
};

}  // namespace

// The needle as bytes of the received text: the first bytes its first character may have there
// (itself, or every form that folds as it does, in the encoding), and its own bytes when all of
// them are ASCII (a match then is almost always checked without decoding anything).
struct TextSearch::ByteNeedle {
    bool usable = false;
    uchar firstBytes[8] = {};
    int firstCount = 0;
    QByteArray ascii;  // the needle, when it is ASCII; empty otherwise

    ByteNeedle(QStringView needle, bool matchCase, const Encoding& encoding) {
        const QChar first = needle.front();
        if (first.isSurrogate()) return;  // beyond the Basic Multilingual Plane: the text path
        const auto add = [&](char16_t form) {
            QByteArray bytes;
            if (encoding.encode(QStringView(&form, 1), bytes) >= 0 || bytes.isEmpty()) return true;
            const uchar b = uchar(bytes[0]);
            if (std::find(firstBytes, firstBytes + firstCount, b) != firstBytes + firstCount)
                return true;
            if (firstCount == 8) return false;
            firstBytes[firstCount++] = b;
            return true;
        };
        if (matchCase) {
            add(first.unicode());
        } else {
            for (const char16_t form : foldGroups()[first.toCaseFolded().unicode()])
                if (!add(form)) return;
        }
        bool isAscii = true;
        for (const QChar c : needle) isAscii = isAscii && c.unicode() < 0x80;
        if (isAscii) ascii = needle.toLatin1();
        usable = firstCount > 0;
    }
    bool isFirst(uchar b) const {
        return std::find(firstBytes, firstBytes + firstCount, b) != firstBytes + firstCount;
    }
};

qsizetype TextSearch::findIn(QStringView text, QStringView needle, bool matchCase, bool forward,
                             qsizetype first, qsizetype last) {
    const qsizetype n = needle.size();
    last = std::min(last, text.size() - n + 1);
    if (n == 0 || first >= last) return -1;
    const FirstForms forms(needle.front(), matchCase);
    const FirstForms lastForms(needle.back(), matchCase);  // a cheap look before the compare
    const Qt::CaseSensitivity cs = matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const char16_t* data = text.utf16();
    const qsizetype size = text.size();
    // A match never starts or ends between the halves of a surrogate pair.
    const auto splits = [&](qsizetype at) {
        return at > 0 && at < size && QChar::isHighSurrogate(data[at - 1]) &&
               QChar::isLowSurrogate(data[at]);
    };
    const auto matches = [&](qsizetype at) {
        return lastForms.has(data[at + n - 1]) &&
               QStringView(data + at, n).compare(needle, cs) == 0 && !splits(at) && !splits(at + n);
    };
    if (forward) {
        qsizetype i = first;
#if defined(__SSE2__)
        for (; last - i >= 8; i += 8)
            for (unsigned mask = forms.mask(data + i); mask; mask &= mask - 1)
                if (const qsizetype at = i + std::countr_zero(mask); matches(at)) return at;
#endif
        for (; i < last; ++i)
            if (forms.has(data[i]) && matches(i)) return i;
        return -1;
    }
    qsizetype i = last;
#if defined(__SSE2__)
    for (; i - first >= 8; i -= 8) {
        for (unsigned mask = forms.mask(data + i - 8); mask;) {
            const int high = 31 - std::countl_zero(mask);
            if (const qsizetype at = i - 8 + high; matches(at)) return at;
            mask &= ~(1u << high);
        }
    }
#endif
    for (; i > first; --i)
        if (forms.has(data[i - 1]) && matches(i - 1)) return i - 1;
    return -1;
}

TextSearch::~TextSearch() = default;

TextSearch::TextSearch(const TranscriptModel& model, Query query)
    : model_(model), query_(std::move(query)) {
    const qsizetype n = query_.needle.size();
    if (n > 0 && !model_.edited()) {
        auto bytes =
            std::make_unique<ByteNeedle>(query_.needle, query_.matchCase, model_.encoding());
        if (bytes->usable) bytes_ = std::move(bytes);
    }
    const qsizetype starts = model_.length() - n + 1;  // the places a match may start
    if (n == 0 || starts <= 0) {
        state_ = State::NotFound;
        return;
    }
    const qsizetype from = std::clamp<qsizetype>(query_.from, 0, starts);
    if (query_.forward)
        ranges_ = {{from, starts}, {0, from}};
    else
        ranges_ = {{0, from}, {from, starts}};
    total_ = starts;
}

double TextSearch::progress() const { return total_ ? double(done_) / double(total_) : 1.0; }

TextSearch::State TextSearch::step(qsizetype characters) {
    characters = std::max<qsizetype>(characters, 1);
    while (state_ == State::Going) {
        if (ranges_.empty()) {
            state_ = State::NotFound;
            break;
        }
        auto& [start, end] = ranges_.front();
        if (start >= end) {
            ranges_.erase(ranges_.begin());
            continue;
        }
        if (characters <= 0) break;
        const qsizetype take = std::min(end - start, characters);
        const qsizetype first = query_.forward ? start : end - take;
        if (scan(first, first + take)) {
            wrapped_ = ranges_.size() == 1;
            state_ = State::Found;
            break;
        }
        (query_.forward ? start : end) += query_.forward ? take : -take;
        done_ += take;
        characters -= take;
    }
    return state_;
}

// Looks for a match starting in [first, last) of the received bytes themselves: each byte that
// may start one is checked, byte by byte while the needle and the text there are ASCII, else by
// decoding just the stretch a match would cover. A byte that may start a match always starts a
// character: in UTF-8 it is never a continuation byte.
bool TextSearch::scanBytes(qsizetype first, qsizetype last) {
    const DecodedRecord& record = model_.record();
    const QByteArrayView bytes = record.view().first(record.shownBytes());
    const uchar* const data = reinterpret_cast<const uchar*>(bytes.data());
    const qsizetype from = record.byteOf(first), to = record.byteOf(last);
    const QStringView needle = query_.needle;
    const Qt::CaseSensitivity cs = query_.matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const ByteNeedle& n = *bytes_;
    const qsizetype asciiSize = n.ascii.size();
    const auto fold = [](uchar c) { return uchar(c >= 'A' && c <= 'Z' ? c + 32 : c); };
    const auto matches = [&](qsizetype at) {
        if (asciiSize > 0 && at + asciiSize <= bytes.size()) {
            const uchar* p = data + at;
            const uchar* q = reinterpret_cast<const uchar*>(n.ascii.constData());
            const uchar last = p[asciiSize - 1], want = q[asciiSize - 1];
            if (last < 0x80 && (query_.matchCase ? last != want : fold(last) != fold(want)))
                return false;  // most places differ at the end already
            qsizetype i = 0;
            for (; i < asciiSize && p[i] < 0x80; ++i)
                if (query_.matchCase ? p[i] != q[i] : fold(p[i]) != fold(q[i])) return false;
            if (i == asciiSize) return true;
        }
        // Four bytes a character at most, and one more for a pair the needle's end would split.
        window_.truncate(0);
        record.encoding().decode(
            bytes.sliced(at, std::min(bytes.size() - at, 4 * needle.size() + 4)), window_);
        const bool splits = window_.size() > needle.size() &&
                            window_[needle.size() - 1].isHighSurrogate() &&
                            window_[needle.size()].isLowSurrogate();
        return QStringView(window_).startsWith(needle, cs) && !splits;
    };
    qsizetype found = -1;
    if (query_.forward) {
        for (qsizetype i = from; i < to && found < 0;) {
            const qsizetype next = nextFirstByte(data, i, to);
            if (next >= to) break;
            if (matches(next)) found = next;
            i = next + 1;
        }
    } else {
        for (qsizetype i = to; i > from && found < 0; --i)
            if (n.isFirst(data[i - 1]) && matches(i - 1)) found = i - 1;
    }
    if (found < 0) return false;
    match_ = record.unitOf(found);
    return true;
}

// The first byte in [from, to) that may start a match; `to` if none. Sixteen bytes at a time
// where SSE2 is there.
qsizetype TextSearch::nextFirstByte(const uchar* data, qsizetype from, qsizetype to) const {
    const ByteNeedle& n = *bytes_;
    qsizetype i = from;
#if defined(__SSE2__)
    for (; to - i >= 16; i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        __m128i hits = _mm_setzero_si128();
        for (int k = 0; k < n.firstCount; ++k)
            hits = _mm_or_si128(hits, _mm_cmpeq_epi8(chunk, _mm_set1_epi8(char(n.firstBytes[k]))));
        if (const unsigned mask = unsigned(_mm_movemask_epi8(hits)))
            return i + std::countr_zero(mask);
    }
#endif
    for (; i < to; ++i)
        if (n.isFirst(data[i])) return i;
    return to;
}

// Looks for a match starting in [first, last): the characters from one before (whether a start
// splits a pair) to one past a needle's length after it (whether an end does).
bool TextSearch::scan(qsizetype first, qsizetype last) {
    if (bytes_) return scanBytes(first, last);
    const qsizetype n = query_.needle.size();
    const qsizetype before = first > 0 ? 1 : 0;
    const QStringView text = model_.part(first - before, last + n, scratch_);
    const qsizetype at = findIn(text, query_.needle, query_.matchCase, query_.forward, before,
                                last - first + before);
    if (at < 0) return false;
    match_ = first - before + at;
    return true;
}

}  // namespace tolvik
