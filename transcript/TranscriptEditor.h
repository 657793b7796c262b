#pragma once

#include <QObject>
#include <QTextLayout>
#include <QTimer>
#include <memory>

#include "transcript/TextSearch.h"
#include "transcript/TranscriptLayout.h"
#include "transcript/TranscriptModel.h"

namespace tolvik {

// The editor control of the incoming-data box: the caret and the selection, the moves and
// commands a text box has, the clipboard, and every change of the text, written or the user's.
// It paints nothing and knows no events: the widget turns keys and the mouse into calls here,
// and everyone else (the widget, assistive technology, the window's Change handler) follows it
// through its signals.
//
// Editing has no undo: a history would keep a second copy of the transcript.
class TranscriptEditor : public QObject {
    Q_OBJECT
public:
    enum class Motion {
        NextChar,
        PreviousChar,
        NextWord,
        PreviousWord,
        NextRow,
        PreviousRow,
        NextPage,
        PreviousPage,
        RowStart,
        RowEnd,
        LineStart,
        LineEnd,
        TextStart,
        TextEnd
    };
    enum class Command {
        SelectAll,
        Copy,
        Cut,
        Paste,
        Delete,
        Backspace,
        DeleteWordBack,
        DeleteWordForward,
        Enter
    };

    TranscriptEditor(TranscriptModel& model, TranscriptLayout& layout, QObject* parent = nullptr);

    // Replaces the text (TranscriptModel::setBytes, setText). An append leaves the caret and the
    // selection where they were; any other text puts both at its start, and shows it from there.
    void setBytes(const SharedBytes& bytes, qsizetype size, bool ended);
    void setText(const QString& text);
    // Reads the received bytes in another encoding; what is shown, the caret and the selection
    // stay at the same bytes.
    void setEncoding(const Encoding& encoding);
    // Puts the caret at `position` (at the nearest caret place at or after it), clears the
    // selection and brings the caret into view.
    void setSelStart(qsizetype position) { select(position, position); }
    // Selects from `anchor` to `caret` (each moved to a caret place) and brings the caret into
    // view.
    void select(qsizetype anchor, qsizetype caret);
    void selectAll() { select(0, model_.length()); }
    void selectWordAt(qsizetype position);

    // The caret and the other end of the selection; equal when nothing is selected.
    qsizetype caretPosition() const { return caret_; }
    qsizetype anchorPosition() const { return anchor_; }
    qsizetype selectionStart() const { return qMin(caret_, anchor_); }
    qsizetype selectionEnd() const { return qMax(caret_, anchor_); }
    bool hasSelection() const { return caret_ != anchor_; }
    QString selectedText() const { return model_.copy(selectionStart(), selectionEnd()); }

    // The clipboard takes the characters selected (a byte that is no character as U+FFFD).
    void copy() const;
    void cut();
    void paste();
    // Types `text` over the selection.
    void insert(QStringView text) { replace(selectionStart(), selectionEnd(), text); }
    // The user's edit: the characters from `from` to `to` give way to `inserted`; the caret
    // follows the inserted text. Nothing removed and nothing inserted is no change.
    void replace(qsizetype from, qsizetype to, QStringView inserted);

    void move(Motion motion, bool extend);
    void run(Command command);

    // Find. A match found is selected, the caret at its end, and brought into view; none found
    // leaves the caret and the selection as they were. `incremental` searches from the start of
    // the selection (typing on keeps the match while it still matches), else on from the caret
    // (forward) or back from the selection's start. A long search goes on in slices between
    // events (findProgress); a new one, cancelFind() or a text replaced (not appended to) ends
    // it. The needle last searched for is kept for findAgain().
    struct FindResult {
        bool found = false;
        bool wrapped = false;
    };
    void find(const QString& needle, bool matchCase, bool forward, bool incremental = false);
    void findAgain(bool forward);
    void cancelFind();
    bool finding() const { return search_ != nullptr; }
    // How long a search goes on in one turn of the event loop (at least one slice a turn).
    void setSearchTurn(qint64 nanoseconds) { searchTurnNs_ = nanoseconds; }
    const QString& lastNeedle() const { return needle_; }
    bool lastMatchCase() const { return matchCase_; }
signals:
    // The characters from `from` to `to` are about to go (all of them, when a text is written
    // that does not just extend the one shown): the last moment to read them.
    void aboutToReplace(qsizetype from, qsizetype to);
    // `removed` characters at `position` gave way to `inserted` characters.
    void replaced(qsizetype position, qsizetype removed, qsizetype inserted);
    // The user's edit (replace()) made that change, rather than a text written.
    void edited();
    // The text was written and extends the one shown before, which was `oldLength` long.
    void appended(qsizetype oldLength);
    // Every change of the text, written or by the user's edit, after the signals above.
    void changed();
    // The caret moved, or was placed again; with `selectionChanged`, the selection changed too.
    void caretMoved(bool selectionChanged);
    // A search goes on in slices: how far it got, from 0 to 1.
    void findProgress(double done);
    // A search ended; or was cancelled, by cancelFind(), a new search or a change of the text.
    void findEnded(TranscriptEditor::FindResult result);
    void findCancelled();

private:
    void setCaret(qsizetype caret, qsizetype anchor, bool keepX = false);
    qsizetype caretPlace(qsizetype position) const;
    qsizetype target(Motion motion);
    void removeAround(bool forward, QTextLayout::CursorMode mode);
    void searchOn();
    void textChanged(bool appended);
    template <typename Write>
    void written(bool grows, Write write);

    TranscriptModel& model_;
    TranscriptLayout& layout_;
    qsizetype caret_ = 0;
    qsizetype anchor_ = 0;
    qreal wantedX_ = -1;  // the x that Up and Down keep; < 0: the caret's own

    QString needle_;
    bool matchCase_ = false;
    std::unique_ptr<TextSearch> search_;  // the search under way
    QTimer slices_;                       // its next slice, after the events waiting
    qint64 searchTurnNs_ = 12'000'000;    // a few milliseconds: input and arrivals get theirs
    // The last search that found nothing, while the text is as it was then: a needle that
    // extends it cannot match either.
    QString missed_;
    bool missedCase_ = false;
    quint64 generation_ = 0;  // counts changes of the text
    quint64 searchedAt_ = 0;  // the generation the search under way started at
    quint64 missedAt_ = ~quint64(0);
};

}  // namespace tolvik
