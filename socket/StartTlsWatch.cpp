/*
 * Follows a plaintext session line by line to spot the server's agreement to start TLS. sent()
 * gathers outgoing text into lines, and request() arms the watch when a line asks for TLS. until()
 * cuts received bytes at the end of the awaited line, and took() gathers that line for decide() to
 * judge. atLineStart_ is updated even while unarmed, so a request knows whether a received line
 * was already under way.
 */
#include "socket/StartTlsWatch.h"

#include <QList>
#include <cstring>

namespace tolvik {

namespace {

bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Runs of spaces and tabs separate words and yield no empty words: "  a1\tSTARTTLS " gives "a1"
// and "STARTTLS".
QList<QStringView> words(QStringView line) {
    QList<QStringView> result;
    qsizetype i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) ++i;
        const qsizetype start = i;
        while (i < line.size() && !isBlank(line[i])) ++i;
        if (i > start) result << line.sliced(start, i - start);
    }
    return result;
}

bool same(QStringView a, QStringView b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Whether `line` begins with `word` (any case) followed by a blank or its end; the rest after it.
bool startsWithWord(QByteArrayView line, QByteArrayView word, QByteArrayView* rest = nullptr) {
    if (line.size() < word.size()) return false;
    if (QByteArrayView(line.first(word.size())).compare(word, Qt::CaseInsensitive) != 0)
        return false;
    const QByteArrayView after = line.sliced(word.size());
    if (!after.isEmpty() && !isBlank(after.front())) return false;
    if (rest) *rest = after;
    return true;
}

}  // namespace

void StartTlsWatch::reset() { *this = StartTlsWatch(); }

void StartTlsWatch::sent(QStringView text) {
    while (!text.isEmpty()) {
        const qsizetype end = text.indexOf(u'\n');
        const QStringView part = end < 0 ? text : text.first(end);
        // Once a line passes kLongest characters, the rest of it is dropped, and at its line break
        // it disarms the watch instead of being read as a request.
        if (!sentTooLong_ && sentLine_.size() + part.size() <= kLongest)
            sentLine_.append(part);
        else
            sentTooLong_ = true;
        // No line break yet: the partial line waits in sentLine_ for the next call.
        if (end < 0) return;
        QStringView line(sentLine_);
        if (line.endsWith(u'\r')) line.chop(1);
        if (sentTooLong_)
            expect_ = Expect::Nothing;
        else
            request(line);
        sentLine_.clear();
        sentTooLong_ = false;
        text = text.sliced(end + 1);
    }
}

void StartTlsWatch::request(QStringView line) {
    const QList<QStringView> w = words(line);
    expect_ = Expect::Nothing;
    if (w.size() == 1 && same(w[0], u"STARTTLS"))
        expect_ = Expect::StartTls;
    else if (w.size() == 2 && same(w[1], u"STARTTLS"))
        expect_ = Expect::TaggedStartTls, tag_ = w[0].toString();
    else if (w.size() == 1 && same(w[0], u"STLS"))
        expect_ = Expect::Stls;
    else if (w.size() == 2 && same(w[0], u"AUTH") && (same(w[1], u"TLS") || same(w[1], u"SSL")))
        expect_ = Expect::AuthTls;
    line_.clear();
    // If received bytes stopped mid-line, that line began before this request, so the answer is
    // the line after it.
    lineUnknown_ = armed() && !atLineStart_;
}

qsizetype StartTlsWatch::until(QByteArrayView bytes) const {
    if (!armed()) return bytes.size();
    // Armed, "220 go\r\nXYZ" gives 8: up to and including the line feed.
    const void* lf = std::memchr(bytes.data(), '\n', static_cast<size_t>(bytes.size()));
    return lf ? static_cast<const char*>(lf) - bytes.data() + 1 : bytes.size();
}

bool StartTlsWatch::took(QByteArrayView bytes) {
    if (bytes.isEmpty()) return false;
    if (!armed()) {
        // Kept while unarmed so that request() knows whether the next received byte starts a line.
        atLineStart_ = bytes.back() == '\n';
        return false;
    }
    const qsizetype end = until(bytes);
    const QByteArrayView head = bytes.first(end);
    // line_ holds at most kLongest bytes of a line; anything past that is not kept.
    if (line_.size() < kLongest)
        line_.append(head.first(qMin(head.size(), kLongest - line_.size())));
    atLineStart_ = bytes.back() == '\n';
    // The line goes on in later bytes; nothing is decided yet.
    if (head.back() != '\n') return false;
    QByteArrayView line(line_);
    line.chop(1);
    if (line.endsWith('\r')) line.chop(1);
    // A line begun before the request is no answer to it: the next one is.
    const bool upgrade = std::exchange(lineUnknown_, false) ? false : decide(line);
    line_.clear();
    // Bytes after the deciding line belong to the plaintext that follows; the caller never hands
    // them over together with an upgrade, since until() stops at that line.
    if (end < bytes.size()) {
        atLineStart_ = bytes.back() == '\n';
        // Still armed after a continuation such as "220-...": the remaining bytes are taken as the
        // following lines.
        if (armed()) return took(bytes.sliced(end)) || upgrade;
    }
    return upgrade;
}

// Decides on the awaited line; the wait ends unless it is a numeric go-ahead's continuation.
bool StartTlsWatch::decide(QByteArrayView line) {
    // The wait is cleared first; only a numeric continuation puts it back, so any other line ends
    // it.
    const Expect expect = std::exchange(expect_, Expect::Nothing);
    const auto numeric = [&](QByteArrayView code) {
        if (!line.startsWith(code)) return false;
        // "220-ready" keeps waiting, while "220 ready" or a bare "220" is the go-ahead; "2201" is
        // neither, since the code must be followed by a blank or the end.
        if (line.size() > code.size() && line[code.size()] == '-') {
            expect_ = expect;  // a continuation: its last line comes later
            return false;
        }
        return startsWithWord(line, code);
    };
    switch (expect) {
        case Expect::StartTls:
            return numeric("220") || numeric("382") || startsWithWord(line, "OK");
        case Expect::TaggedStartTls: {
            QByteArrayView rest;
            const QByteArray tag = tag_.toUtf8();
            // startsWith is case-sensitive, so the tag must match exactly; a blank must follow it,
            // so "a1 OK" passes and "a1OK" does not.
            if (!line.startsWith(tag) || !startsWithWord(line, tag, &rest)) return false;
            while (!rest.isEmpty() && isBlank(rest.front())) rest = rest.sliced(1);
            return startsWithWord(rest, "OK");
        }
        case Expect::Stls:
            return startsWithWord(line, "+OK");
        case Expect::AuthTls:
            return numeric("234");
        case Expect::Nothing:
            break;
    }
    return false;
}

}  // namespace tolvik
