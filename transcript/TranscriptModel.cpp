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

// ---- The received text ----

TranscriptModel::Change TranscriptModel::setText(const QString& text, const SharedText& source) {
    const bool received = source && text.isSharedWith(*source);
    const bool sameBuffer = received && source == base_;
    // The owner only appends to its buffer, so a longer text from the same buffer extends ours
    // without a look at the characters.
    const bool keepIndex = text.size() >= baseLength_ &&
                           (sameBuffer || QStringView(text).first(baseLength_) == baseView());
    // The received text back over the user's edits replaces them without a comparison.
    const bool appended = edited_ ? !sameBuffer && startsWithShown(text) : keepIndex;
    edited_ = false;
    spans_.clear();
    added_ = QString();
    addIndex_.clear();

    const qsizetype old = keepIndex ? baseLength_ : 0;
    if (!keepIndex) index_.clear();
    base_ = received ? source : std::make_shared<const QString>(text);
    baseLength_ = text.size();
    try {
        index_.extend(baseView(), old);
    } catch (const std::bad_alloc&) {
        // Out of memory for the index: the text shown ends after the last break indexed, which
        // the next write scans on from. Nothing of the source is lost, and the program goes on.
        baseLength_ = std::max(old, index_.count() ? index_.start(index_.count() - 1) : 0);
    }
    return appended ? Change::Appended : Change::Replaced;
}

// Whether `text` starts with the edited text, compared span by span.
bool TranscriptModel::startsWithShown(const QString& text) const {
    if (text.size() < editedLength_) return false;
    for (const Span& span : spans_) {
        if (QStringView(text).sliced(span.at, span.length) !=
            sourceOf(span).sliced(span.from, span.length))
            return false;
    }
    return true;
}

QString TranscriptModel::text() const {
    if (edited_) return copy(0, editedLength_);
    if (baseLength_ == base_->size()) return *base_;
    return base_->first(baseLength_);
}

QChar TranscriptModel::at(qsizetype position) const {
    if (!edited_) return (*base_)[position];
    const Span& span = spans_[spanAt(position)];
    return sourceOf(span)[span.from + position - span.at];
}

QString TranscriptModel::copy(qsizetype from, qsizetype to) const {
    from = std::clamp<qsizetype>(from, 0, length());
    to = std::clamp<qsizetype>(to, from, length());
    if (!edited_) return baseView().sliced(from, to - from).toString();
    QString out;
    out.reserve(to - from);
    forEachStretch(from, to, [&](const Span& span, qsizetype start, qsizetype length) {
        out.append(sourceOf(span).sliced(start, length));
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
    if (!edited_) return baseView().sliced(from, to - from);
    if (from < to) {
        const Span& span = spans_[spanAt(from)];
        if (to <= span.at + span.length)
            return sourceOf(span).sliced(span.from + from - span.at, to - from);
    }
    scratch = copy(from, to);
    return scratch;
}

TextSnapshot TranscriptModel::snapshot(qsizetype from, qsizetype to) const {
    from = std::clamp<qsizetype>(from, 0, length());
    to = std::clamp<qsizetype>(to, from, length());
    TextSnapshot snapshot;
    snapshot.base_ = base_;
    snapshot.added_ = added_;
    snapshot.length_ = to - from;
    if (!edited_) {
        snapshot.stretches_.push_back({false, from, to - from});
        return snapshot;
    }
    forEachStretch(from, to, [&](const Span& span, qsizetype start, qsizetype length) {
        snapshot.stretches_.push_back({span.added, start, length});
    });
    return snapshot;
}

QStringView TextSnapshot::part(qsizetype from, qsizetype to, QString& scratch) const {
    from = std::clamp<qsizetype>(from, 0, length_);
    to = std::clamp<qsizetype>(to, from, length_);
    scratch.clear();
    qsizetype at = 0;  // where the stretch starts in the snapshot
    for (const Stretch& stretch : stretches_) {
        const qsizetype end = at + stretch.length;
        if (end > from && at < to) {
            const QStringView source = stretch.added ? QStringView(added_) : QStringView(*base_);
            const qsizetype first = std::max(from, at), last = std::min(to, end);
            const QStringView piece = source.sliced(stretch.from + first - at, last - first);
            if (first == from && last == to) return piece;  // all in one stretch
            scratch.append(piece);
        }
        at = end;
        if (at >= to) break;
    }
    return scratch;
}

// ---- Lines ----

qsizetype TranscriptModel::startCount() const {
    if (!edited_) return index_.count();
    return spans_.empty() ? 0 : spans_.back().before + spans_.back().starts;
}

// Line start number n (from 0): inside the span that holds it, or at its end.
qsizetype TranscriptModel::startNumber(qsizetype n) const {
    if (!edited_) return index_.start(n);
    const auto after = std::upper_bound(spans_.begin(), spans_.end(), n,
                                        [](qsizetype k, const Span& s) { return k < s.before; });
    const Span& span = *std::prev(after);
    const qsizetype k = n - span.before;
    if (k >= span.inner) return span.at + span.length;
    const LineIndex& index = indexOf(span);
    return index.start(index.countUpTo(span.from) + k) - span.from + span.at;
}

// The number of line starts at or before `position`, which is also the line it lies in.
qsizetype TranscriptModel::startsUpTo(qsizetype position) const {
    if (!edited_) return index_.countUpTo(position);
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

QStringView TranscriptModel::sourceOf(const Span& span) const {
    return span.added ? QStringView(added_) : baseView();
}

// The span that holds `position`; the last one at the end of the text.
qsizetype TranscriptModel::spanAt(qsizetype position) const {
    const auto after = std::upper_bound(spans_.begin(), spans_.end(), position,
                                        [](qsizetype p, const Span& s) { return p < s.at; });
    return std::max<qsizetype>(0, after - spans_.begin() - 1);
}

// The line starts of the span's source in (span.from, upTo].
qsizetype TranscriptModel::innerStarts(const Span& span, qsizetype upTo) const {
    const LineIndex& index = indexOf(span);
    return index.countUpTo(upTo) - index.countUpTo(span.from);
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
    if (baseLength_ > 0) {
        Span whole{false, 0, baseLength_};
        whole.inner = innerStarts(whole, baseLength_ - 1);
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
        const QChar last = sourceOf(span)[span.from + span.length - 1];
        bool breaks = last == u'\n';
        if (last == u'\r') {
            const Span* next = i + 1 < qsizetype(spans_.size()) ? &spans_[i + 1] : nullptr;
            breaks = !next || sourceOf(*next)[next->from] != u'\n';
        }
        span.starts = span.inner + (breaks ? 1 : 0);
    }
    editedLength_ = spans_.empty() ? 0 : spans_.back().at + spans_.back().length;
}

}  // namespace tolvik
