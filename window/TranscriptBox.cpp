#include "window/TranscriptBox.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace tolvik {
namespace {

// The characters the box turns into a line break.
bool isBreak(QChar c) {
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar(0xFDD0) ||
           c == QChar(0xFDD1);
}

}  // namespace

TranscriptBox::TranscriptBox(QWidget* parent) : QPlainTextEdit(parent) {
    // An undo history would keep a second copy of everything received.
    setUndoRedoEnabled(false);
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette colours = palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colours.setColor(group, QPalette::Base, Qt::white);
        colours.setColor(group, QPalette::Text, Qt::black);
    }
    setPalette(colours);
    connect(this, &QPlainTextEdit::textChanged, this, &TranscriptBox::onDocumentChanged);
    connect(document(), &QTextDocument::contentsChange, this, &TranscriptBox::onContentsChange);
}

void TranscriptBox::onContentsChange(int position, int removed, int added) {
    if (writing_) return;
    // The user's edit moves the breaks after it and takes away those inside it.
    std::vector<qsizetype> kept;
    kept.reserve(softBreaks_.size());
    for (qsizetype at : softBreaks_) {
        if (at >= position + removed)
            kept.push_back(at + added - removed);
        else if (at < position)
            kept.push_back(at);
    }
    softBreaks_.swap(kept);
}

void TranscriptBox::onDocumentChanged() {
    if (writing_) return;
    // The user typed, pasted or cut: from now on the document is the text.
    mirror_.reset();
    own_.clear();
    edited_ = true;
    emit changed();
}

QString TranscriptBox::text() const {
    if (mirror_) return mirror_->size() == mirrorLength_ ? *mirror_ : mirror_->left(mirrorLength_);
    if (edited_) {
        // What the document holds, less the box's own breaks, in one pass.
        const QString shown = document()->toRawText();
        QString exact;
        exact.reserve(shown.size());
        qsizetype from = 0;
        for (qsizetype soft : softBreaks_) {
            exact += QStringView(shown).sliced(from, soft - from);
            from = soft + 1;
        }
        exact += QStringView(shown).sliced(from);
        return exact.replace(QChar::ParagraphSeparator, u'\n');
    }
    return own_;
}

qsizetype TranscriptBox::textLength() const {
    if (mirror_) return mirrorLength_;
    if (edited_) return document()->characterCount() - 1 - qsizetype(softBreaks_.size());
    return own_.size();
}

void TranscriptBox::setText(const QString& text) {
    const ReceivedText received = source_ ? source_->Received() : nullptr;
    const bool fromSocket = received && text.isSharedWith(*received);

    // How much of the new text the box already shows: -1 when it must start over.
    qsizetype kept = -1;
    if (fromSocket && mirror_ == received && text.size() >= mirrorLength_) {
        kept = mirrorLength_;
    } else if (!edited_) {
        const QString old =
            this->text();  // off the hot path: a new connection or a non-socket text
        if (text.startsWith(old)) kept = old.size();
    }

    writing_ = true;
    if (kept >= 0)
        append(QStringView(text).sliced(kept), kept > 0 && text[kept - 1] == u'\r');
    else
        replace(text);
    writing_ = false;

    edited_ = false;
    if (fromSocket) {
        mirror_ = received;
        mirrorLength_ = text.size();
        own_.clear();
    } else {
        mirror_.reset();
        own_ = text;
    }
    emit changed();
}

void TranscriptBox::append(QStringView tail, bool afterCR) {
    // A CR at the end of the shown text already broke the line; with an LF first in the tail
    // the two are the one break a whole replace would show.
    if (afterCR && tail.startsWith(u'\n')) tail = tail.sliced(1);
    if (tail.isEmpty()) return;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(withSoftBreaks(tail, cursor.position()));
}

void TranscriptBox::replace(const QString& text) {
    softBreaks_.clear();
    run_ = 0;
    setPlainText(withSoftBreaks(text, 0));
}

// `piece` as it goes into the document at position `at`: unchanged, or with a paragraph break
// wherever a line would grow beyond kLongLine. Keeps run_ and softBreaks_ up to date.
QString TranscriptBox::withSoftBreaks(QStringView piece, qsizetype at) {
    qsizetype run = run_;
    bool tooLong = false;
    for (QChar c : piece) {
        run = isBreak(c) ? 0 : run + 1;
        if (run > kLongLine) {
            tooLong = true;
            break;
        }
    }
    if (!tooLong) {
        run_ = run;
        return piece.toString();
    }
    QString out;
    out.reserve(piece.size() + piece.size() / kLongLine + 1);
    bool afterCR = false;
    run = run_;
    for (QChar c : piece) {
        if (isBreak(c)) {
            if (!(c == u'\n' && afterCR)) ++at;  // CR LF is one break in the document
            afterCR = c == u'\r';
            run = 0;
        } else {
            afterCR = false;
            if (run == kLongLine) {
                out += QChar::ParagraphSeparator;
                softBreaks_.push_back(at++);
                run = 0;
            }
            ++run;
            ++at;
        }
        out += c;
    }
    run_ = run;
    return out;
}

// Where `position` characters into text() lie in the document: each CR LF before it is one
// character there, and each soft break one more.
qsizetype TranscriptBox::documentPosition(qsizetype position) const {
    const QString exact = text();
    qsizetype at = qBound<qsizetype>(0, position, exact.size());
    for (qsizetype i = 0; i + 1 < position && i + 1 < exact.size(); ++i)
        if (exact[i] == u'\r' && exact[i + 1] == u'\n') --at;
    for (qsizetype soft : softBreaks_) {
        if (soft >= at) break;
        ++at;
    }
    return at;
}

void TranscriptBox::setSelStart(qsizetype position) {
    QTextCursor cursor(document());
    if (position >= textLength())
        cursor.movePosition(QTextCursor::End);
    else
        cursor.setPosition(static_cast<int>(documentPosition(position)));
    setTextCursor(cursor);
    ensureCursorVisible();
}

}  // namespace tolvik
