#pragma once

#include <QPlainTextEdit>
#include <vector>

#include "socket/Winsock.h"

namespace tolvik {

// The incoming-data box. Its text() is exactly what setText() last wrote (CR LF, lone CR, NUL
// and all), although the box shows each CR LF, CR or LF as one line break; after the user edits
// the box, text() is what the box then shows, with LF for each break.
//
// A line longer than kLongLine characters is shown in pieces of that length, each starting on a
// new line of the box: laying out one paragraph of megabytes would freeze the window for seconds
// at every arrival. The breaks exist only in the box; text() has none of them.
//
// setText() shows the same as a whole replace would, but pays only for the new part when the
// new text extends the old one. When the text comes from the socket's received buffer, it knows
// that without comparing: the box keeps a reference to that buffer and the length it showed, no
// copy of the transcript of its own, so the socket can keep appending to its buffer in place.
class TranscriptBox : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr qsizetype kLongLine = 4096;

    explicit TranscriptBox(QWidget* parent = nullptr);

    // The socket whose received text setText() may recognise; may stay unset.
    void setSource(const Winsock* source) { source_ = source; }

    QString text() const;
    qsizetype textLength() const;
    // Replaces the text and raises changed() once.
    void setText(const QString& text);
    // Puts the caret `position` characters into text() and brings it into view.
    void setSelStart(qsizetype position);

signals:
    // Every change of the text, written or typed.
    void changed();

private:
    void onDocumentChanged();
    void append(QStringView tail, bool afterCR);
    void replace(const QString& text);
    QString withSoftBreaks(QStringView piece, qsizetype at);
    void onContentsChange(int position, int removed, int added);
    qsizetype documentPosition(qsizetype position) const;

    const Winsock* source_ = nullptr;
    bool writing_ = false;
    // The text is a prefix of a received buffer...
    ReceivedText mirror_;
    qsizetype mirrorLength_ = 0;
    // ...or this text of its own, or (after a user edit) whatever the document holds.
    QString own_;
    bool edited_ = false;
    // Characters since the last line break shown, and where the box broke long lines itself.
    qsizetype run_ = 0;
    std::vector<qsizetype> softBreaks_;
};

}  // namespace tolvik
