#pragma once

#include <QAccessibleWidget>
#include <QObject>
#include <QString>
#include <climits>
#include <functional>

namespace tolvik {

class TranscriptBox;

// The most characters one accessibility call or event carries of the text that is already
// there: text(), and what an edit or a replace removed or put in its place. Appended data is not
// capped (see TranscriptAnnouncer).
inline constexpr qsizetype kAccessibleTextLimit = qsizetype(1) << 20;

// Makes the incoming-data box known to assistive technology as an editable multi-line text, and
// has its changes announced; returns the announcer, which the box owns.
class TranscriptAnnouncer;
TranscriptAnnouncer* makeAccessible(TranscriptBox* box);

// Tells assistive technology what changes in the box, by following its editor's signals. Events
// are made and sent only while it listens (QAccessible::isActive()), or to a listener set here,
// which gets them all: Qt never listens offscreen, tests do.
//
// Offsets are Qt's int: they cover the last window() characters of the text (all of it until it
// passes INT_MAX characters); offset 0 is position base().
//
// An append is a TextInserted of the new part, whole: it is new data, which a reader wants, and
// the cost is of the order of the model's own scan of it; a cut-down insert would leave the
// reader's offsets wrong for ever after. Past window() characters the window slides: the
// characters leaving it go as a TextRemoved at offset 0 first (as many as were appended).
//
// An edit or a replace is the exact TextInserted/Removed/Updated, with what was removed copied
// just before it went, only while a reader listens and only when it is at most
// kAccessibleTextLimit long. When more was removed or inserted (a replace by the whole transcript
// after an edit, say), describing it would cost its length and no reader would speak it: it is
// VisibleDataChanged instead (read the text again), as is any change beyond INT_MAX.
class TranscriptAnnouncer : public QObject {
    Q_OBJECT
public:
    explicit TranscriptAnnouncer(TranscriptBox* box);

    qsizetype window() const { return window_; }
    void setWindow(qsizetype characters) { window_ = characters; }
    qsizetype base() const;

    using Listener = std::function<void(QAccessibleEvent*)>;
    void setListener(Listener listener) { listener_ = std::move(listener); }
    bool listens() const;

private:
    void send(QAccessibleEvent&& event) const;
    void aboutToReplace(qsizetype from, qsizetype to);
    void replaced(qsizetype position, qsizetype removed, qsizetype inserted);
    void appended(qsizetype oldLength);
    void caretMoved(bool selectionChanged);

    TranscriptBox* box_;
    qsizetype window_ = INT_MAX;
    Listener listener_;
    QString removed_;  // what the change under way removes, when a reader wants it
};

// The box for assistive technology. Nothing here costs in proportion to the whole text: text()
// is capped, the boundary queries (word, line, sentence...) look at the pieces around the offset
// only (a "line" longer than a piece is the pieces around the offset), and the geometry queries
// answer for what is on screen.
class TranscriptAccessible : public QAccessibleWidget,
                             public QAccessibleTextInterface,
                             public QAccessibleEditableTextInterface {
public:
    explicit TranscriptAccessible(TranscriptBox* box);

    void* interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;
    using QAccessibleWidget::text;
    // The viewport and the hidden scroll bars are the box's business; its children are the bars
    // along its bottom (a notice, the find bar) while they show.
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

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
    qsizetype base() const;
    qsizetype positionOf(int offset) const;
    QString around(Side side, int offset, QAccessible::TextBoundaryType type, int* startOffset,
                   int* endOffset) const;
};

}  // namespace tolvik
