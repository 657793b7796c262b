#pragma once

#include <QBasicTimer>
#include <QWidget>

#include "transcript/HexBytes.h"

namespace tolvik {

// The transcript's bytes as rows of hex, 16 bytes a row: the offset, the bytes as hex pairs and
// the same bytes as characters (HexBytes, hexRow). Read-only: keys move and select as in a hex
// editor, a byte at a time or a row, a page, to the start and the end, Shift selecting; a click or
// a drag in either column selects bytes; Ctrl+C copies the selection as hex pairs ("63 61 66
// E9"); typing does nothing. Rows are laid out by arithmetic alone (row r holds the bytes from
// 16 r), so nothing here grows with the bytes, whatever their number.
//
// Positions here are byte offsets, 0 to size(); the caret stands before a byte. The box above it
// gives it the bytes anew as they change (setBytes) and maps selections to and from its text.
class HexView : public QWidget {
    Q_OBJECT
public:
    explicit HexView(QWidget* parent = nullptr);

    // The bytes as they are now. With `following` and the caret at the old end, it goes to the
    // new end, in view; otherwise caret, selection and the first row stay where they are.
    void setBytes(HexBytes bytes, bool following);
    const HexBytes& bytes() const { return bytes_; }

    qsizetype caret() const { return caret_; }
    qsizetype anchor() const { return anchor_; }
    qsizetype selectionStart() const { return std::min(caret_, anchor_); }
    qsizetype selectionEnd() const { return std::max(caret_, anchor_); }
    // Selects from `anchor` to `caret` (clamped), the caret in view.
    void select(qsizetype anchor, qsizetype caret);
    void selectAll() { select(0, bytes_.size()); }
    // The selected bytes as hex pairs, on the clipboard.
    void copy() const;
    QByteArray pairs(qsizetype from, qsizetype to) const;

    // The first row on screen, and how many rows a screen holds.
    qsizetype topRow() const { return top_; }
    int pageRows() const;
    // The rows on screen as they read, top down.
    QStringList visibleRows() const;
    // The byte whose pair or character is at `point`: past the last of a row, the row's end;
    // size() past the last byte.
    qsizetype byteAt(const QPoint& point) const;
    // Where the pair of byte `byte` is drawn; empty when its row is not on screen.
    QRect pairRect(qsizetype byte) const;
    QRect charRect(qsizetype byte) const;

signals:
    // The caret or the selection moved.
    void selectionChanged();
    // Other rows show: scrolled, or new bytes.
    void rowsChanged();
    // Keys that belong to the box around it: find, find again, switching views.
    void findRequested();
    void findAgainRequested(bool forward);
    void switchRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    qsizetype rows() const { return bytes_.size() / kHexRowBytes + 1; }
    int rowHeight() const;
    qreal charWidth() const;
    int digits() const { return hexOffsetDigits(bytes_.size()); }
    QRectF cell(qsizetype byte, bool character, int width) const;
    void move(qsizetype to, bool extend);
    void reveal();
    void scrollTo(qsizetype row);
    void dragTo(const QPoint& point);
    static bool passesOn(const QKeyEvent* event);
    void useFixedFont();

    HexBytes bytes_;
    qsizetype caret_ = 0;
    qsizetype anchor_ = 0;
    qsizetype top_ = 0;
    bool caretOn_ = true;
    QBasicTimer blink_;
    int wheelAngle_ = 0;
};

}  // namespace tolvik
