#include "window/TranscriptModel.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <iterator>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvik {

namespace {

// A chunk's offsets are 32-bit: no start may lie this far past its base.
constexpr qsizetype kOffsetLimit = qsizetype(1) << 32;

// Whether a line starts at `position`: right after an LF, or after a CR that no LF follows.
bool startsLine(QStringView text, qsizetype position) {
    if (position == 0) return false;
    const QChar c = text[position - 1];
    return c == u'\n' || (c == u'\r' && (position == text.size() || text[position] != u'\n'));
}

bool insidePair(QStringView text, qsizetype position) {
    return position > 0 && position < text.size() && text[position - 1].isHighSurrogate() &&
           text[position].isLowSurrogate();
}

bool pointsInto(QStringView part, const QString& whole) {
    const std::less_equal<const QChar*> atOrBefore;
    return !part.isEmpty() && atOrBefore(whole.constData(), part.data()) &&
           !atOrBefore(whole.constData() + whole.size(), part.data());
}

// In place when `text`'s storage is its own and has room: the cost is the characters after
// `position`.
void splice(QString& text, qsizetype position, qsizetype removed, QStringView inserted) {
    if (pointsInto(inserted, text))
        text.replace(position, removed, inserted.toString());
    else
        text.replace(position, removed, inserted.data(), inserted.size());
}

}  // namespace

TranscriptModel::Change TranscriptModel::setText(const QString& text, const ReceivedText& source) {
    if (borrowed_) revert();
    const bool received = source && text.isSharedWith(*source);
    // The buffer the user's edit was made of, back again: the lines before the first edit stand.
    if (received && source == editedFrom_) {
        const qsizetype kept = std::min(firstEdit_, text.size());
        editedFrom_.reset();
        source_ = source;
        sourceLength_ = text.size();
        own_ = QString();
        dropStartsFrom(kept);
        scanFrom(kept);
        return Change::Replaced;
    }
    editedFrom_.reset();
    qsizetype old = length();
    // The socket only appends to its buffer, so a longer text from the same buffer extends ours
    // without a look at the characters.
    const bool extends = (received && source == source_ && text.size() >= old) ||
                         (text.size() >= old && QStringView(text).first(old) == view());
    if (received) {
        source_ = source;
        sourceLength_ = text.size();
        own_ = QString();
    } else {
        source_.reset();
        sourceLength_ = 0;
        own_ = text;
    }
    if (!extends) {
        chunks_.clear();
        old = 0;
    }
    scanFrom(old);
    return extends ? Change::Appended : Change::Replaced;
}

QString TranscriptModel::text() const {
    if (!source_) return own_;
    if (sourceLength_ == source_->size()) return *source_;
    return source_->first(sourceLength_);
}

QStringView TranscriptModel::view() const {
    return source_ ? QStringView(*source_).first(sourceLength_) : QStringView(own_);
}

qsizetype TranscriptModel::length() const { return source_ ? sourceLength_ : own_.size(); }

QString TranscriptModel::copy(qsizetype from, qsizetype to) const {
    from = std::clamp<qsizetype>(from, 0, length());
    to = std::clamp<qsizetype>(to, from, length());
    return view().sliced(from, to - from).toString();
}

qsizetype TranscriptModel::lineCount() const { return startCount() + 1; }

qsizetype TranscriptModel::startCount() const {
    return chunks_.empty()
               ? 0
               : chunks_.back().firstLine + qsizetype(chunks_.back().offsets.size()) - 1;
}

qsizetype TranscriptModel::chunkOfLine(qsizetype line) const {
    const auto after =
        std::upper_bound(chunks_.begin(), chunks_.end(), line,
                         [](qsizetype l, const Chunk& chunk) { return l < chunk.firstLine; });
    return after - chunks_.begin() - 1;
}

qsizetype TranscriptModel::lineStart(qsizetype line) const {
    Q_ASSERT(line < lineCount());
    if (line <= 0) return 0;
    const Chunk& chunk = chunks_[chunkOfLine(line)];
    return chunk.base + chunk.offsets[line - chunk.firstLine];
}

qsizetype TranscriptModel::lineEnd(qsizetype line) const {
    if (line + 1 >= lineCount()) return length();
    const qsizetype next = lineStart(line + 1);
    const QStringView text = view();
    return next - (next >= 2 && text[next - 1] == u'\n' && text[next - 2] == u'\r' ? 2 : 1);
}

// The number of line starts at or before `position`, which is also the line it lies in.
qsizetype TranscriptModel::startsUpTo(qsizetype position) const {
    const auto after =
        std::upper_bound(chunks_.begin(), chunks_.end(), position,
                         [](qsizetype p, const Chunk& chunk) { return p < chunk.base; });
    if (after == chunks_.begin()) return 0;
    const Chunk& chunk = *std::prev(after);
    const auto offset =
        std::upper_bound(chunk.offsets.begin(), chunk.offsets.end(), position - chunk.base,
                         [](qsizetype p, uint32_t o) { return p < qsizetype(o); });
    return chunk.firstLine - 1 + (offset - chunk.offsets.begin());
}

qsizetype TranscriptModel::lineAt(qsizetype position) const {
    return startsUpTo(std::clamp<qsizetype>(position, 0, length()));
}

qsizetype TranscriptModel::pieceStart(qsizetype lineStart, qsizetype lineEnd, qsizetype k) const {
    const qsizetype start = lineStart + k * kPiece;
    return start < lineEnd && insidePair(view(), start) ? start + 1 : start;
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
    const QStringView text = view();
    position = std::clamp<qsizetype>(position, 0, text.size());
    const bool insideBreak = position > 0 && position < text.size() &&
                             text[position - 1] == u'\r' && text[position] == u'\n';
    return insideBreak || insidePair(text, position) ? position + 1 : position;
}

void TranscriptModel::replace(qsizetype position, qsizetype removed, QStringView inserted) {
    position = std::clamp<qsizetype>(position, 0, length());
    removed = std::clamp<qsizetype>(removed, 0, length() - position);
    // The starts that the edit may move or drop: those whose preceding character or own
    // character is edited, from `position` to `position + removed`, both included.
    const qsizetype first = position ? startsUpTo(position - 1) : 0;
    const qsizetype last = startsUpTo(position + removed);
    if (!borrowed_)
        editOwn(position, removed, inserted);
    else if (undoCost_ + removed + kUndoEntryCost <= kUndoLimit)
        editLent(position, removed, inserted);
    else
        endLoan(position, removed, inserted);

    const QStringView text = view();
    std::vector<qsizetype> starts;
    for (qsizetype p = std::max<qsizetype>(position, 1); p <= position + inserted.size(); ++p)
        if (startsLine(text, p)) starts.push_back(p);
    spliceStarts(first, last, starts, inserted.size() - removed);
}

void TranscriptModel::editOwn(qsizetype position, qsizetype removed, QStringView inserted) {
    // Kept until the edit is done: `inserted` may point into the received buffer.
    const ReceivedText received = std::move(source_);
    if (received) {
        own_ = QStringView(*received).first(sourceLength_).toString();
        editedFrom_ = received;
        firstEdit_ = position;
    }
    firstEdit_ = std::min(firstEdit_, position);
    sourceLength_ = 0;
    splice(own_, position, removed, inserted);
}

// The buffer is the socket's, lent: no one else reads it until revert() gives it back, so it
// may be changed through the const the socket hands it out with. Should its storage be shared
// after all, QString detaches it: a copy, and still the same characters.
void TranscriptModel::editLent(qsizetype position, qsizetype removed, QStringView inserted) {
    QString& buffer = const_cast<QString&>(*source_);
    firstEdit_ = std::min(firstEdit_, position);
    // Typing on where the last edit's insertion ends makes that edit longer.
    if (removed == 0 && !undo_.empty() &&
        undo_.back().position + undo_.back().inserted == position) {
        undo_.back().inserted += inserted.size();
    } else {
        undo_.push_back(
            {position, inserted.size(), QStringView(buffer).sliced(position, removed).toString()});
        undoCost_ += removed + kUndoEntryCost;
    }
    splice(buffer, position, removed, inserted);
    sourceLength_ += inserted.size() - removed;
}

// An edit too large to undo later: what remains after it becomes the text of our own (built
// without the removed part, which may be most of the text) and the buffer goes back now.
void TranscriptModel::endLoan(qsizetype position, qsizetype removed, QStringView inserted) {
    const QStringView text = view();
    QString own;
    own.reserve(text.size() - removed + inserted.size());
    own.append(text.first(position)).append(inserted).append(text.sliced(position + removed));
    restoreLent();
    editedFrom_ = std::move(source_);
    sourceLength_ = 0;
    own_ = std::move(own);
    firstEdit_ = std::min(firstEdit_, position);
}

void TranscriptModel::borrow() {
    Q_ASSERT(source_ && !borrowed_);
    borrowed_ = true;
    lentLength_ = firstEdit_ = sourceLength_;
}

void TranscriptModel::revert() {
    Q_ASSERT(borrowed_);
    restoreLent();
    sourceLength_ = lentLength_;
    const qsizetype kept = std::min(firstEdit_, sourceLength_);
    dropStartsFrom(kept);
    scanFrom(kept);
}

// Undoes the edits to the lent buffer, last first, and ends the loan.
void TranscriptModel::restoreLent() {
    QString& buffer = const_cast<QString&>(*source_);
    for (auto undo = undo_.rbegin(); undo != undo_.rend(); ++undo)
        buffer.replace(undo->position, undo->inserted, undo->removed);
    undo_.clear();
    undoCost_ = 0;
    borrowed_ = false;
}

// Appends the starts in view() after `from`, where the text held before ended. A start at `from`
// came from a CR or an LF at the old end; it is taken back and found again, since an LF at
// `from` joins that CR into one break that ends one later.
void TranscriptModel::scanFrom(qsizetype from) {
    if (from > 0 && !chunks_.empty() &&
        chunks_.back().base + chunks_.back().offsets.back() == from) {
        chunks_.back().offsets.pop_back();
        if (chunks_.back().offsets.empty()) chunks_.pop_back();
    }
    const QStringView text = view();
    const char16_t* const data = text.utf16();
    const char16_t* const end = data + text.size();
    const auto take = [&](const char16_t* at) {
        const char16_t c = *at;
        if (c == u'\n' || (c == u'\r' && (at + 1 == end || at[1] != u'\n')))
            pushStart(at + 1 - data);
    };
    const char16_t* p = data + std::max<qsizetype>(from - 1, 0);
#if defined(__SSE2__)
    // Eight characters at a time: those at or below CR become zero when CR is taken from them
    // with saturation, and only those are looked at one by one.
    const __m128i cr = _mm_set1_epi16(u'\r'), zero = _mm_setzero_si128();
    for (; end - p >= 8; p += 8) {
        const __m128i low =
            _mm_subs_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), cr);
        unsigned mask = _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(low, zero), zero));
        for (; mask; mask &= mask - 1) take(p + std::countr_zero(mask));
    }
#endif
    for (; p < end; ++p)
        if (*p <= u'\r') take(p);
}

// Forgets the line starts at and after `position`.
void TranscriptModel::dropStartsFrom(qsizetype position) {
    while (!chunks_.empty() && chunks_.back().base >= position) chunks_.pop_back();
    if (chunks_.empty()) return;
    std::vector<uint32_t>& offsets = chunks_.back().offsets;
    const auto first =
        std::lower_bound(offsets.begin(), offsets.end(), position - chunks_.back().base,
                         [](uint32_t o, qsizetype p) { return qsizetype(o) < p; });
    offsets.erase(first, offsets.end());
}

// Adds a start after all others: into the last chunk while it has room (allocated whole, once,
// rather than by doubling) and the offset fits, else into a new chunk.
inline void TranscriptModel::pushStart(qsizetype position) {
    if (!chunks_.empty()) {
        std::vector<uint32_t>& offsets = chunks_.back().offsets;
        const qsizetype offset = position - chunks_.back().base;
        if (qsizetype(offsets.size()) < kChunk && offset < kOffsetLimit) {
            if (offsets.size() == offsets.capacity()) offsets.reserve(kChunk);
            offsets.push_back(uint32_t(offset));
            return;
        }
    }
    chunks_.push_back({position, lineCount(), {}});
    chunks_.back().offsets.reserve(kChunk);
    chunks_.back().offsets.push_back(0);
}

// Replaces the starts numbered [first, last) by `starts` and moves those after by `shift`. Only
// the chunks holding the replaced starts are rebuilt (with the next one when it fits in), split
// evenly when they overflow; the chunks after them change their base and first line only.
void TranscriptModel::spliceStarts(qsizetype first, qsizetype last,
                                   const std::vector<qsizetype>& starts, qsizetype shift) {
    const qsizetype total = startCount();
    if (total == 0) {
        for (const qsizetype start : starts) pushStart(start);
        return;
    }
    const qsizetype begin = chunkOfLine(std::min(first, total - 1) + 1);
    qsizetype end = chunkOfLine(std::min(std::max(last - 1, first), total - 1) + 1) + 1;
    qsizetype count = qsizetype(starts.size()) - (last - first);
    for (qsizetype c = begin; c < end; ++c) count += qsizetype(chunks_[c].offsets.size());
    if (end < qsizetype(chunks_.size()) &&
        count + qsizetype(chunks_[end].offsets.size()) <= kChunk) {
        count += qsizetype(chunks_[end++].offsets.size());
    }

    std::vector<qsizetype> all;
    all.reserve(count);
    const auto keep = [&](auto wanted, qsizetype by) {
        for (qsizetype c = begin; c < end; ++c) {
            const Chunk& chunk = chunks_[c];
            for (size_t i = 0; i < chunk.offsets.size(); ++i) {
                if (wanted(chunk.firstLine - 1 + qsizetype(i)))
                    all.push_back(chunk.base + chunk.offsets[i] + by);
            }
        }
    };
    keep([&](qsizetype n) { return n < first; }, 0);
    all.insert(all.end(), starts.begin(), starts.end());
    keep([&](qsizetype n) { return n >= last; }, shift);

    std::vector<Chunk> rebuilt;
    const qsizetype parts = (count + kChunk - 1) / kChunk;
    const qsizetype target = parts ? (count + parts - 1) / parts : 0;
    qsizetype line = chunks_[begin].firstLine;
    for (const qsizetype start : all) {
        if (rebuilt.empty() || qsizetype(rebuilt.back().offsets.size()) >= target ||
            start - rebuilt.back().base >= kOffsetLimit) {
            rebuilt.push_back({start, line, {}});
            rebuilt.back().offsets.reserve(target);
        }
        rebuilt.back().offsets.push_back(uint32_t(start - rebuilt.back().base));
        ++line;
    }

    chunks_.erase(chunks_.begin() + begin, chunks_.begin() + end);
    chunks_.insert(chunks_.begin() + begin, std::make_move_iterator(rebuilt.begin()),
                   std::make_move_iterator(rebuilt.end()));
    const qsizetype lines = qsizetype(starts.size()) - (last - first);
    for (auto c = chunks_.begin() + begin + qsizetype(rebuilt.size()); c != chunks_.end(); ++c) {
        c->base += shift;
        c->firstLine += lines;
    }
}

}  // namespace tolvik
