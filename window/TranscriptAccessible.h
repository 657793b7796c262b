#pragma once

#include <QAccessibleWidget>
#include <QString>
#include <QStringView>

namespace tolvik {

class TranscriptBox;

// The most characters one accessibility call or event carries of the text that is already
// there: text(), and what an edit or a replace removed or put in its place. Appended data is not
// capped (see announceAppend).
inline constexpr qsizetype kAccessibleTextLimit = qsizetype(1) << 20;

// The text as assistive technology gets it: D-Bus strings cannot carry NUL, so each NUL is its
// control picture U+2400, one character for one, and counts and offsets stay true.
QString accessibleText(QStringView text);

// The incoming-data box for assistive technology: an editable multi-line text.
//
// Offsets are Qt's int: they cover the last TranscriptBox::accessibleWindow() characters (all of
// the text until it passes INT_MAX characters). Nothing here costs in proportion to the whole
// text: text() is capped, the boundary queries (word, line, sentence...) look at the pieces
// around the offset only (a "line" longer than a piece is the pieces around the offset), and the
// geometry queries answer for what is on screen.
class TranscriptAccessible : public QAccessibleWidget,
                             public QAccessibleTextInterface,
                             public QAccessibleEditableTextInterface {
public:
    explicit TranscriptAccessible(TranscriptBox* box);

    void* interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;
    using QAccessibleWidget::text;
    // A leaf: the viewport and the hidden scroll bars are the box's business.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                             int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                            int* endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                         int* endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString& text) override;
    void replaceText(int startOffset, int endOffset, const QString& text) override;

private:
    enum class Side { Before, At, After };
    TranscriptBox* box() const;
    qsizetype positionOf(int offset) const;
    QString around(Side side, int offset, QAccessible::TextBoundaryType type, int* startOffset,
                   int* endOffset) const;
};

// Makes QAccessible create a TranscriptAccessible for each TranscriptBox; once is enough.
void installTranscriptAccessible();

// Events for assistive technology, made and sent only while it listens
// (TranscriptBox::accessibleListens()).
//
// An append is a TextInserted of the new part, whole: it is new data, which a reader wants, and
// the cost is of the order of the model's own scan of it; a cut-down insert would leave the
// reader's offsets wrong for ever after. Past accessibleWindow() characters the window slides:
// the characters leaving it go as a TextRemoved at offset 0 first (as many as were appended).
void announceAppend(TranscriptBox& box, qsizetype oldLength);
// An edit or a replace: `removedLength` characters at `position` gave way to `insertedLength`;
// `removed` is their text, which the caller copies only while a reader listens and only when it
// is at most kAccessibleTextLimit long. That is the exact TextInserted/Removed/Updated. When more
// was removed or inserted (a replace by the whole transcript after an edit, say), describing it
// would cost its length and no reader would speak it: the box says VisibleDataChanged instead
// (read the text again), as it does for any change beyond INT_MAX.
void announceChange(TranscriptBox& box, qsizetype position, const QString& removed,
                    qsizetype removedLength, qsizetype insertedLength, qsizetype oldLength);
// The caret moved; with `selectionChanged`, the selection too.
void announceCaret(TranscriptBox& box, bool selectionChanged);

}  // namespace tolvik
