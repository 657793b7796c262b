#include "transcript/TranscriptEditor.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <new>

namespace tolvik {

namespace {
// A search looks at this many characters at a time.
constexpr qsizetype kSearchSlice = qsizetype(4) << 20;
}  // namespace

TranscriptEditor::TranscriptEditor(TranscriptModel& model, TranscriptLayout& layout,
                                   QObject* parent)
    : QObject(parent), model_(model), layout_(layout) {
    slices_.setSingleShot(true);
    connect(&slices_, &QTimer::timeout, this, &TranscriptEditor::searchOn);
}

// ---- The text ----

void TranscriptEditor::setBytes(const SharedBytes& bytes, qsizetype size, bool ended) {
    written(model_.grownBy(bytes, size), [&] { return model_.setBytes(bytes, size, ended); });
}

void TranscriptEditor::setText(const QString& text) {
    written(false, [&] { return model_.setText(text); });
}

// A text written: `write` writes it; `grows` tells beforehand that it only appends.
template <typename Write>
void TranscriptEditor::written(bool grows, Write write) {
    const qsizetype oldLength = model_.length();
    const qsizetype oldLastLine = model_.lineStart(model_.lineCount() - 1);
    if (!grows) emit aboutToReplace(0, oldLength);
    const bool grew = write() == TranscriptModel::Change::Appended;
    textChanged(grew);
    if (grew) {
        layout_.appended(oldLastLine);
        // A CR LF completed may move a caret that stood after the CR.
        caret_ = model_.caretPosition(caret_);
        anchor_ = model_.caretPosition(anchor_);
        emit appended(oldLength);
    } else {
        layout_.reset();
        caret_ = anchor_ = 0;
        wantedX_ = -1;
        emit replaced(0, oldLength, model_.length());
    }
    emit changed();
}

// The same bytes read anew: the caret, the selection and the first row on screen stay at the
// same bytes.
void TranscriptEditor::setEncoding(const Encoding& encoding) {
    if (&encoding == &model_.encoding()) return;
    const qsizetype oldLength = model_.length();
    emit aboutToReplace(0, oldLength);
    qsizetype top = layout_.firstVisiblePosition();
    model_.setEncoding(encoding, {&caret_, &anchor_, &top});
    textChanged(false);
    layout_.showFrom(top);
    wantedX_ = -1;
    emit replaced(0, oldLength, model_.length());
    emit changed();
    emit caretMoved(true);
}

void TranscriptEditor::replace(qsizetype from, qsizetype to, QStringView inserted) {
    from = qBound<qsizetype>(0, from, model_.length());
    to = qBound<qsizetype>(from, to, model_.length());
    if (from == to && inserted.isEmpty()) return;
    emit aboutToReplace(from, to);
    try {
        model_.replace(from, to - from, inserted);
    } catch (const std::bad_alloc&) {
        return;  // no memory for the edit: it is not made, and the program goes on
    }
    textChanged(false);
    layout_.edited();
    caret_ = anchor_ = model_.caretPosition(from + inserted.size());
    wantedX_ = -1;
    layout_.revealLater(caret_);
    emit replaced(from, to - from, inserted.size());
    emit edited();
    emit caretMoved(false);
    emit changed();
}

void TranscriptEditor::copy() const {
    if (hasSelection()) QGuiApplication::clipboard()->setText(forClipboard(selectedText()));
}

void TranscriptEditor::cut() {
    if (!hasSelection()) return;
    copy();
    replace(selectionStart(), selectionEnd(), {});
}

void TranscriptEditor::paste() {
    const QString text = QGuiApplication::clipboard()->text();
    if (!text.isEmpty()) insert(text);
}

// ---- The caret ----

qsizetype TranscriptEditor::caretPlace(qsizetype position) const {
    return model_.caretPosition(qBound<qsizetype>(0, position, model_.length()));
}

void TranscriptEditor::select(qsizetype anchor, qsizetype caret) {
    setCaret(caretPlace(caret), caretPlace(anchor));
}

void TranscriptEditor::selectWordAt(qsizetype position) {
    const auto [start, end] = layout_.wordAt(caretPlace(position));
    select(start, end);
}

void TranscriptEditor::setCaret(qsizetype caret, qsizetype anchor, bool keepX) {
    const bool selectionChanges =
        qMin(caret, anchor) != selectionStart() || qMax(caret, anchor) != selectionEnd();
    caret_ = caret;
    anchor_ = anchor;
    if (!keepX) wantedX_ = -1;
    layout_.revealLater(caret_);
    emit caretMoved(selectionChanges);
}

qsizetype TranscriptEditor::target(Motion motion) {
    switch (motion) {
        case Motion::NextChar:
            return layout_.step(caret_, true, QTextLayout::SkipCharacters);
        case Motion::PreviousChar:
            return layout_.step(caret_, false, QTextLayout::SkipCharacters);
        case Motion::NextWord:
            return layout_.step(caret_, true, QTextLayout::SkipWords);
        case Motion::PreviousWord:
            return layout_.step(caret_, false, QTextLayout::SkipWords);
        case Motion::NextRow:
            return layout_.vertical(caret_, 1, wantedX_);
        case Motion::PreviousRow:
            return layout_.vertical(caret_, -1, wantedX_);
        case Motion::NextPage:
            return layout_.vertical(caret_, layout_.pageRows(), wantedX_);
        case Motion::PreviousPage:
            return layout_.vertical(caret_, -layout_.pageRows(), wantedX_);
        case Motion::RowStart:
            return layout_.rowEdge(caret_, false);
        case Motion::RowEnd:
            return layout_.rowEdge(caret_, true);
        case Motion::LineStart:
            return model_.lineStart(model_.lineAt(caret_));
        case Motion::LineEnd:
            return model_.lineEnd(model_.lineAt(caret_));
        case Motion::TextStart:
            return 0;
        case Motion::TextEnd:
            break;
    }
    return model_.length();
}

void TranscriptEditor::move(Motion motion, bool extend) {
    if (!extend && hasSelection() &&
        (motion == Motion::NextChar || motion == Motion::PreviousChar)) {
        const qsizetype edge = motion == Motion::NextChar ? selectionEnd() : selectionStart();
        setCaret(edge, edge);
        return;
    }
    const bool upOrDown = motion == Motion::NextRow || motion == Motion::PreviousRow ||
                          motion == Motion::NextPage || motion == Motion::PreviousPage;
    const qsizetype to = target(motion);
    if (motion == Motion::NextPage) layout_.scrollRows(layout_.pageRows());
    if (motion == Motion::PreviousPage) layout_.scrollRows(-layout_.pageRows());
    setCaret(to, extend ? anchor_ : to, upOrDown);
}

// ---- Find ----

// A search under way goes on over an appended text, as far as the text went when it started;
// any other change ends it, as its places may no longer be where they were.
void TranscriptEditor::textChanged(bool appended) {
    ++generation_;
    if (!appended) cancelFind();
}

void TranscriptEditor::find(const QString& needle, bool matchCase, bool forward, bool incremental) {
    cancelFind();
    needle_ = needle;
    matchCase_ = matchCase;
    if (needle.isEmpty()) return;
    // Found nowhere in this same text before, a needle it starts is nowhere either; a miss
    // without regard to case holds with regard to it too.
    const Qt::CaseSensitivity missedCs = missedCase_ ? Qt::CaseSensitive : Qt::CaseInsensitive;
    if (missedAt_ == generation_ && (!missedCase_ || matchCase) &&
        needle.startsWith(missed_, missedCs)) {
        emit findEnded({});
        return;
    }
    const qsizetype from = incremental || !forward ? selectionStart() : caret_;
    search_ =
        std::make_unique<TextSearch>(model_, TextSearch::Query{needle, matchCase, forward, from});
    searchedAt_ = generation_;
    searchOn();
}

void TranscriptEditor::findAgain(bool forward) {
    if (!needle_.isEmpty()) find(needle_, matchCase_, forward);
}

void TranscriptEditor::cancelFind() {
    slices_.stop();
    if (search_) {
        search_.reset();
        emit findCancelled();
    }
}

void TranscriptEditor::searchOn() {
    QElapsedTimer clock;
    clock.start();
    TextSearch::State state = TextSearch::State::Going;
    do state = search_->step(kSearchSlice);
    while (state == TextSearch::State::Going && clock.nsecsElapsed() < searchTurnNs_);
    if (state == TextSearch::State::Going) {
        emit findProgress(search_->progress());
        slices_.start(0);
        return;
    }
    const std::unique_ptr<TextSearch> search = std::move(search_);
    const FindResult result{state == TextSearch::State::Found, search->wrapped()};
    if (result.found) {
        select(search->match(), search->match() + needle_.size());
    } else if (searchedAt_ == generation_ && !needle_.back().isHighSurrogate()) {
        // Nowhere in the text as it is: only then may a longer needle be known to miss. (One
        // that ends inside a pair misses where the whole pair would match.)
        missed_ = needle_;
        missedCase_ = matchCase_;
        missedAt_ = generation_;
    }
    emit findEnded(result);
}

// ---- Commands ----

// Removes the selection, or what lies before or after the caret: a character (CR LF and a
// surrogate pair are one), a grapheme forward, or up to a word's edge.
void TranscriptEditor::removeAround(bool forward, QTextLayout::CursorMode mode) {
    if (hasSelection()) return replace(selectionStart(), selectionEnd(), {});
    qsizetype other = caret_;
    if (forward || mode == QTextLayout::SkipWords) {
        other = layout_.step(caret_, forward, mode);
    } else if (caret_ > 0) {
        const QChar a = caret_ >= 2 ? model_.at(caret_ - 2) : QChar();
        const QChar b = model_.at(caret_ - 1);
        const bool pair = caret_ >= 2 && ((a == u'\r' && b == u'\n') ||
                                          (a.isHighSurrogate() && b.isLowSurrogate()));
        other = caret_ - (pair ? 2 : 1);
    }
    if (other != caret_) replace(qMin(other, caret_), qMax(other, caret_), {});
}

void TranscriptEditor::run(Command command) {
    switch (command) {
        case Command::SelectAll:
            return selectAll();
        case Command::Copy:
            return copy();
        case Command::Cut:
            return cut();
        case Command::Paste:
            return paste();
        case Command::Delete:
            return removeAround(true, QTextLayout::SkipCharacters);
        case Command::Backspace:
            return removeAround(false, QTextLayout::SkipCharacters);
        case Command::DeleteWordBack:
            return removeAround(false, QTextLayout::SkipWords);
        case Command::DeleteWordForward:
            return removeAround(true, QTextLayout::SkipWords);
        case Command::Enter:
            // CR LF, as the transcript's own lines end: it always adds exactly one break, where
            // an LF typed after a lone CR would only join it into a CR LF.
            return insert(u"\r\n");
    }
}

}  // namespace tolvik
