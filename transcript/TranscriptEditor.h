#pragma once

#include <QObject>
#include <QTextLayout>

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

    // Replaces the text (TranscriptModel::setText). An append leaves the caret and the selection
    // where they were; any other text puts both at its start, and shows it from there.
    void setText(const QString& text, const SharedText& source = nullptr);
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

    // The clipboard takes the exact characters selected.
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

signals:
    // The characters from `from` to `to` are about to go (all of them, when a text is written
    // that does not just extend the one shown): the last moment to read them.
    void aboutToReplace(qsizetype from, qsizetype to);
    // `removed` characters at `position` gave way to `inserted` characters.
    void replaced(qsizetype position, qsizetype removed, qsizetype inserted);
    // The text was written and extends the one shown before, which was `oldLength` long.
    void appended(qsizetype oldLength);
    // Every change of the text, written or by the user's edit, after the signals above.
    void changed();
    // The caret moved, or was placed again; with `selectionChanged`, the selection changed too.
    void caretMoved(bool selectionChanged);

private:
    void setCaret(qsizetype caret, qsizetype anchor, bool keepX = false);
    qsizetype caretPlace(qsizetype position) const;
    qsizetype target(Motion motion);
    void removeAround(bool forward, QTextLayout::CursorMode mode);

    TranscriptModel& model_;
    TranscriptLayout& layout_;
    qsizetype caret_ = 0;
    qsizetype anchor_ = 0;
    qreal wantedX_ = -1;  // the x that Up and Down keep; < 0: the caret's own
};

}  // namespace tolvik
