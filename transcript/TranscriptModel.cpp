#include "transcript/TranscriptModel.h"

#include <algorithm>
#include <functional>
#include <new>

namespace tolvik {

namespace {

bool pointsInto(QStringView part, const QString& whole) {
    const std::less_equal<const QChar*> atOrBefore;
    return !part.isEmpty() && atOrBefore(whole.constData(), part.data()) &&
           !atOrBefore(whole.constData() + whole.size(), part.data());
}

}  // namespace

QString forClipboard(QString text) {
    QChar* c = text.data();
    for (qsizetype i = 0; i < text.size(); ++i)
        if (isRawByte(c[i])) c[i] = QChar::ReplacementCharacter;
    return text;
}

// ---- The received text ----

TranscriptModel::Change TranscriptModel::setBytes(const SharedBytes& bytes, qsizetype size,
                                                  bool ended) {
    const bool wasEdited = edited_;
    dropEdits();
    const bool extends = record_.set(bytes, size, ended);
    return extends && !wasEdited ? Change::Appended : Change::Replaced;
}

TranscriptModel::Change TranscriptModel::setText(const QString& text) {
    auto bytes = std::make_shared<QByteArray>();
    // What UTF-8 cannot hold (half of a pair) goes as the replacement character.
    for (QStringView rest = text; !rest.isEmpty();) {
        const qsizetype stop = utf8().encode(rest, *bytes);
        if (stop < 0) break;
        bytes->append("\xEF\xBF\xBD");
        rest = rest.sliced(stop + 1);
    }
    return setBytes(bytes, bytes->size(), true);
}

void TranscriptModel::dropEdits() {
    edited_ = false;
    spans_.clear();
    added_ = QString();
    addIndex_.clear();
}

TranscriptModel::Change TranscriptModel::setEncoding(const Encoding& encoding,
                                                     std::initializer_list<qsizetype*> positions) {
    // Each position and each span of the received text, as bytes, under the old reading.
    struct Mark {
        qsizetype span = -1;  // the span it lies in, when edited
        qsizetype byte = 0;   // in the record, or units of the add buffer
        bool added = false;
    };
    const auto mark = [&](qsizetype position) {
        position = std::clamp<qsizetype>(position, 0, length());
        if (!edited_) return Mark{-1, record_.byteOf(position), false};
        const qsizetype i = spanAt(position);
        if (spans_.empty()) return Mark{-1, 0, false};
        const Span& span = spans_[i];
        const qsizetype offset = span.from + std::min(position - span.at, span.length);
        return Mark{i, span.added ? offset : record_.byteOf(offset), span.added};
    };
    std::vector<Mark> marks;
    for (qsizetype* position : positions) marks.push_back(mark(*position));
    std::vector<std::pair<qsizetype, qsizetype>> ranges;  // of the received spans, in bytes
    for (const Span& span : spans_)
        ranges.emplace_back(
            span.added ? span.from : record_.byteOf(span.from),
            span.added ? span.from + span.length : record_.byteOf(span.from + span.length));

    record_.setEncoding(encoding);
    // The spans over the same bytes, read anew; where each now starts, empty ones included.
    std::vector<qsizetype> starts;
    qsizetype start = 0;
    for (size_t i = 0; i < spans_.size(); ++i) {
        Span& span = spans_[i];
        if (!span.added) {  // a border inside a character now goes before it
            span.from = record_.unitAtOrBefore(ranges[i].first);
            span.length = record_.unitAtOrBefore(ranges[i].second) - span.from;
        }
        starts.push_back(start);
        start += span.length;
    }
    std::vector<qsizetype> moved;
    for (const Mark& m : marks) {
        if (m.span < 0) {
            moved.push_back(record_.unitAtOrBefore(m.byte));
            continue;
        }
        const Span& span = spans_[m.span];
        const qsizetype offset = m.added ? m.byte : record_.unitAtOrBefore(m.byte);
        moved.push_back(starts[m.span] + std::clamp<qsizetype>(offset - span.from, 0, span.length));
    }
    if (edited_) {
        std::erase_if(spans_, [](const Span& span) { return span.length == 0; });
        for (Span& span : spans_)
            if (!span.added) span.inner = innerStarts(span, span.from + span.length - 1);
        recount(0);
    }
    // The nearest caret place at or before each: never inside a CR LF or a pair.
    auto next = moved.begin();
    for (qsizetype* position : positions) {
        const qsizetype at = *next++;
        *position = caretPosition(at) == at ? at : caretPosition(std::max<qsizetype>(0, at - 1));
    }
    return Change::Replaced;
}

QString TranscriptModel::text() const { return copy(0, length()); }

std::optional<qsizetype> TranscriptModel::receivedByte(qsizetype position) const {
    if (position < 0 || position >= length()) return std::nullopt;
    if (!edited_) return record_.byteOf(position);
    const Span& span = spans_[spanAt(position)];
    if (span.added) return std::nullopt;
    return record_.byteOf(span.from + position - span.at);
}

QChar TranscriptModel::at(qsizetype position) const {
    if (!edited_) return record_.at(position);
    const Span& span = spans_[spanAt(position)];
    return sourceAt(span, span.from + position - span.at);
}

void TranscriptModel::appendSource(const Span& span, qsizetype from, qsizetype length,
                                   QString& out) const {
    if (span.added)
        out.append(QStringView(added_).sliced(from, length));
    else
        record_.decodeAppend(from, from + length, out);
}

QString TranscriptModel::copy(qsizetype from, qsizetype to) const {
    from = std::clamp<qsizetype>(from, 0, length());
    to = std::clamp<qsizetype>(to, from, length());
    if (!edited_) return record_.decode(from, to);
    QString out;
    out.reserve(to - from);
    forEachStretch(from, to, [&](const Span& span, qsizetype start, qsizetype length) {
        appendSource(span, start, length, out);
    });
    return out;
}

// Calls visit(span, start, length) for each part of a span from `from` to `to` (an edited text's),
// in order, `start` counted in the span's source.
template <typename Visit>
void TranscriptModel::forEachStretch(qsizetype from, qsizetype to, Visit visit) const {
    for (qsizetype i = from < to ? spanAt(from) : qsizetype(spans_.size()); from < to; ++i) {
        const Span& span = spans_[i];
        const qsizetype take = std::min(to, span.at + span.length) - from;
        visit(span, span.from + from - span.at, take);
        from += take;
    }
}

QStringView TranscriptModel::part(qsizetype from, qsizetype to, QString& scratch) const {
    from = std::clamp<qsizetype>(from, 0, length());
    to = std::clamp<qsizetype>(to, from, length());
    if (edited_ && from < to) {
        const Span& span = spans_[spanAt(from)];
        if (span.added && to <= span.at + span.length)
            return QStringView(added_).sliced(span.from + from - span.at, to - from);
    }
    scratch.truncate(0);  // keeps its memory for the next part
    if (!edited_)
        record_.decodeAppend(from, to, scratch);
    else
        scratch = copy(from, to);
    return scratch;
}

TextSnapshot TranscriptModel::snapshot(qsizetype from, qsizetype to) const {
    from = std::clamp<qsizetype>(from, 0, length());
    to = std::clamp<qsizetype>(to, from, length());
    TextSnapshot snapshot;
    snapshot.bytes_ = record_.bytes();
    snapshot.added_ = added_;
    snapshot.encoding_ = &record_.encoding();
    const auto take = [&](bool added, qsizetype start, qsizetype end) {
        if (!added) {
            start = record_.byteOf(start);
            end = record_.byteOf(end);
        }
        if (end > start) snapshot.stretches_.push_back({added, start, end - start});
        snapshot.size_ += end - start;
    };
    if (!edited_) {
        take(false, from, to);
        return snapshot;
    }
    forEachStretch(from, to, [&](const Span& span, qsizetype start, qsizetype length) {
        take(span.added, start, start + length);
    });
    return snapshot;
}

// ---- Lines ----

qsizetype TranscriptModel::startCount() const {
    if (!edited_) return record_.startCount();
    return spans_.empty() ? 0 : spans_.back().before + spans_.back().starts;
}

// Line start number n (from 0): inside the span that holds it, or at its end.
qsizetype TranscriptModel::startNumber(qsizetype n) const {
    if (!edited_) return record_.start(n);
    const auto after = std::upper_bound(spans_.begin(), spans_.end(), n,
                                        [](qsizetype k, const Span& s) { return k < s.before; });
    const Span& span = *std::prev(after);
    const qsizetype k = n - span.before;
    if (k >= span.inner) return span.at + span.length;
    return sourceStart(span, sourceCountUpTo(span, span.from) + k) - span.from + span.at;
}

// The number of line starts at or before `position`, which is also the line it lies in.
qsizetype TranscriptModel::startsUpTo(qsizetype position) const {
    if (!edited_) return record_.countUpTo(position);
    if (spans_.empty()) return 0;
    const Span& span = spans_[spanAt(position)];
    if (position >= span.at + span.length) return span.before + span.starts;
    return span.before + innerStarts(span, span.from + position - span.at);
}

qsizetype TranscriptModel::lineStart(qsizetype line) const {
    Q_ASSERT(line < lineCount());
    return line <= 0 ? 0 : startNumber(line - 1);
}

qsizetype TranscriptModel::lineEnd(qsizetype line) const {
    if (line + 1 >= lineCount()) return length();
    const qsizetype next = lineStart(line + 1);
    return next - (next >= 2 && at(next - 1) == u'\n' && at(next - 2) == u'\r' ? 2 : 1);
}

qsizetype TranscriptModel::lineAt(qsizetype position) const {
    return startsUpTo(std::clamp<qsizetype>(position, 0, length()));
}

// ---- Pieces and caret places ----

bool TranscriptModel::insidePair(qsizetype position) const {
    return position > 0 && position < length() && at(position - 1).isHighSurrogate() &&
           at(position).isLowSurrogate();
}

qsizetype TranscriptModel::pieceStart(qsizetype lineStart, qsizetype lineEnd, qsizetype k) const {
    const qsizetype start = lineStart + k * kPiece;
    return start < lineEnd && insidePair(start) ? start + 1 : start;
}

TranscriptModel::Piece TranscriptModel::piece(qsizetype line, qsizetype k) const {
    const qsizetype start = lineStart(line), end = lineEnd(line);
    return {line, k ? pieceStart(start, end, k) : start,
            std::min(pieceStart(start, end, k + 1), end)};
}

TranscriptModel::Piece TranscriptModel::pieceAt(qsizetype position) const {
    const qsizetype line = lineAt(position);
    const qsizetype start = lineStart(line), end = lineEnd(line);
    // Inside a break or at the line's end: the last piece, which starts before the end.
    const qsizetype at = std::clamp<qsizetype>(position, start, std::max(start, end - 1));
    qsizetype k = (at - start) / kPiece;
    if (k > 0 && pieceStart(start, end, k) > at) --k;
    return piece(line, k);
}

bool TranscriptModel::previousPiece(Piece& piece) const {
    const qsizetype start = lineStart(piece.line);
    if (piece.start > start) {
        piece = this->piece(piece.line, (piece.start - start) / kPiece - 1);
        return true;
    }
    if (piece.line == 0) return false;
    piece = pieceAt(lineEnd(piece.line - 1));
    return true;
}

bool TranscriptModel::nextPiece(Piece& piece) const {
    if (piece.end < lineEnd(piece.line)) {
        piece = this->piece(piece.line, (piece.start - lineStart(piece.line)) / kPiece + 1);
        return true;
    }
    if (piece.line + 1 >= lineCount()) return false;
    piece = this->piece(piece.line + 1, 0);
    return true;
}

qsizetype TranscriptModel::caretPosition(qsizetype position) const {
    position = std::clamp<qsizetype>(position, 0, length());
    const bool insideBreak =
        position > 0 && position < length() && at(position - 1) == u'\r' && at(position) == u'\n';
    return insideBreak || insidePair(position) ? position + 1 : position;
}

// ---- The user's edits ----

// The span that holds `position`; the last one at the end of the text.
qsizetype TranscriptModel::spanAt(qsizetype position) const {
    const auto after = std::upper_bound(spans_.begin(), spans_.end(), position,
                                        [](qsizetype p, const Span& s) { return p < s.at; });
    return std::max<qsizetype>(0, after - spans_.begin() - 1);
}

// The line starts of the span's source in (span.from, upTo].
qsizetype TranscriptModel::innerStarts(const Span& span, qsizetype upTo) const {
    return sourceCountUpTo(span, upTo) - sourceCountUpTo(span, span.from);
}

void TranscriptModel::replace(qsizetype position, qsizetype removed, QStringView inserted) {
    position = std::clamp<qsizetype>(position, 0, length());
    removed = std::clamp<qsizetype>(removed, 0, length() - position);
    if (removed == 0 && inserted.isEmpty()) return;
    // What may run out of memory comes first; after it nothing allocates, so an edit that
    // cannot be made (std::bad_alloc) leaves the text as it was.
    startEditing();
    spans_.reserve(spans_.size() + 3);  // two splits and an insertion
    const qsizetype offset = appendAdded(inserted);
    const qsizetype first = splitAt(position);
    const qsizetype last = splitAt(position + removed);
    spans_.erase(spans_.begin() + first, spans_.begin() + last);
    const qsizetype after = inserted.isEmpty() ? first : placeAdded(first, offset, inserted.size());
    mergeAround(after);
    recount(std::max<qsizetype>(0, first - 2));
}

// The edited text starts as one span of the whole received text.
void TranscriptModel::startEditing() {
    if (edited_) return;
    std::vector<Span> spans;
    if (const qsizetype length = record_.length(); length > 0) {
        Span whole{false, 0, length};
        whole.inner = innerStarts(whole, length - 1);
        spans.push_back(whole);
    }
    spans_ = std::move(spans);
    added_ = QString();
    addIndex_.clear();
    edited_ = true;
    recount(0);
}

// Makes `position` a boundary between spans; returns the number of the span that starts there
// (the number of spans at the end).
qsizetype TranscriptModel::splitAt(qsizetype position) {
    if (position >= editedLength_) return qsizetype(spans_.size());
    const qsizetype i = spanAt(position);
    Span& span = spans_[i];
    if (position == span.at) return i;
    Span right = span;
    span.length = position - span.at;
    span.inner = innerStarts(span, span.from + span.length - 1);
    right.from += span.length;
    right.length -= span.length;
    right.at = position;
    right.inner = innerStarts(right, right.from + right.length - 1);
    spans_.insert(spans_.begin() + i + 1, right);
    return i + 1;
}

// Appends `inserted` to the add buffer and indexes it; returns where it starts there. Out of
// memory, what it appended is never placed: the spans do not know of it.
qsizetype TranscriptModel::appendAdded(QStringView inserted) {
    const qsizetype offset = added_.size();
    if (inserted.isEmpty()) return offset;
    if (pointsInto(inserted, added_))
        added_.append(inserted.toString());
    else
        added_.append(inserted);
    addIndex_.extend(added_, offset);
    return offset;
}

// Places `length` characters of the add buffer from `offset` before span `index`, as a longer
// span when the span before ends where they start (typing on). Returns the number of the span
// after them.
qsizetype TranscriptModel::placeAdded(qsizetype index, qsizetype offset, qsizetype length) {
    if (index > 0 && spans_[index - 1].added &&
        spans_[index - 1].from + spans_[index - 1].length == offset) {
        Span& span = spans_[index - 1];
        span.length += length;
        span.inner = innerStarts(span, span.from + span.length - 1);
        return index;
    }
    Span span{true, offset, length};
    span.inner = innerStarts(span, span.from + span.length - 1);
    spans_.insert(spans_.begin() + index, span);
    return index + 1;
}

// Joins spans index - 1 and index when one continues the other in the same source (a removal
// of what was typed leaves the received text around it side by side again).
void TranscriptModel::mergeAround(qsizetype index) {
    if (index <= 0 || index >= qsizetype(spans_.size())) return;
    Span& left = spans_[index - 1];
    const Span& right = spans_[index];
    if (left.added != right.added || left.from + left.length != right.from) return;
    left.length += right.length;
    left.inner = innerStarts(left, left.from + left.length - 1);
    spans_.erase(spans_.begin() + index);
}

// Places the spans from `from` on after the ones before them and counts their line starts: the
// break at a span's end depends on the first character of the next.
void TranscriptModel::recount(qsizetype from) {
    for (qsizetype i = from; i < qsizetype(spans_.size()); ++i) {
        Span& span = spans_[i];
        const Span* before = i > 0 ? &spans_[i - 1] : nullptr;
        span.at = before ? before->at + before->length : 0;
        span.before = before ? before->before + before->starts : 0;
        const QChar last = sourceAt(span, span.from + span.length - 1);
        bool breaks = last == u'\n';
        if (last == u'\r') {
            const Span* next = i + 1 < qsizetype(spans_.size()) ? &spans_[i + 1] : nullptr;
            breaks = !next || sourceAt(*next, next->from) != u'\n';
        }
        span.starts = span.inner + (breaks ? 1 : 0);
    }
    editedLength_ = spans_.empty() ? 0 : spans_.back().at + spans_.back().length;
}

}  // namespace tolvik
