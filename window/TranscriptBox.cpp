#include "window/TranscriptBox.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace tolvik {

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
    if (edited_) return document()->toRawText().replace(QChar::ParagraphSeparator, u'\n');
    return own_;
}

qsizetype TranscriptBox::textLength() const {
    if (mirror_) return mirrorLength_;
    if (edited_) return document()->characterCount() - 1;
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
        const QString old = this->text();  // off the hot path: a new connection or a non-socket text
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
    cursor.insertText(tail.toString());
}

void TranscriptBox::replace(const QString& text) { setPlainText(text); }

void TranscriptBox::setSelStart(qsizetype position) {
    QTextCursor cursor(document());
    if (position >= textLength()) {
        cursor.movePosition(QTextCursor::End);
    } else {
        // Each CR LF before the position is one character in the document.
        const QString exact = text();
        qsizetype at = qMax<qsizetype>(position, 0);
        for (qsizetype i = 0; i + 1 < position; ++i)
            if (exact[i] == u'\r' && exact[i + 1] == u'\n') --at;
        cursor.setPosition(static_cast<int>(at));
    }
    setTextCursor(cursor);
    ensureCursorVisible();
}

}  // namespace tolvik
