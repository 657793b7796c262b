/*
 * Gives assistive technology a read-only, multi-line text made of the hex view's visible rows
 * joined by line feeds, rebuilt from the view on every call. A factory installed on first use
 * answers for HexView objects. While a screen reader is active, the view's selectionChanged and
 * rowsChanged signals become caret and visible-data events. Selection and editing requests from
 * assistive technology do nothing, and no character geometry is given.
 */
#include "transcript/HexAccessible.h"

#include <QAccessibleWidget>

#include "transcript/HexView.h"

namespace tolvik {

namespace {

// The rows on screen joined by line feeds: a screenful, whatever the number of bytes.
class HexAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit HexAccessible(HexView* view)
        : QAccessibleWidget(view, QAccessible::EditableText), view_(view) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        // Only the text interface is answered here; every other kind goes to the widget's own.
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.multiLine = true;
        s.focusable = true;
        return s;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return screen();
        return QAccessibleWidget::text(t);
    }

    QString text(int start, int end) const override { return screen().mid(start, end - start); }
    int characterCount() const override { return int(screen().size()); }
    int cursorPosition() const override { return caretOffset(); }
    void setCursorPosition(int) override {}
    // No selection is reported: an empty one at the caret, with selectionCount 0.
    void selection(int, int* start, int* end) const override { *start = *end = caretOffset(); }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* start, int* end) const override {
        *start = *end = offset;
        return {};
    }

private:
    QString screen() const { return view_->visibleRows().join(u'\n'); }
    // The caret's pair in its row, counted through the rows above it on screen.
    int caretOffset() const {
        const QStringList rows = view_->visibleRows();
        // The caret's row relative to the top row: caret 37 with top row 1 is row 2 of the data,
        // row 1 on screen.
        const qsizetype row = view_->caret() / kHexRowBytes - view_->topRow();
        // A caret above the screen reads as the start of the text.
        if (row < 0) return 0;
        // In the empty row after the last (a size of whole rows): the end of the text.
        if (row >= rows.size()) return int(screen().size());
        int offset = 0;
        // Each row counts with its line feed: two rows of 70 characters put the third at 142.
        for (qsizetype r = 0; r < row && r < rows.size(); ++r) offset += int(rows[r].size()) + 1;
        const int digits = hexOffsetDigits(view_->bytes().size());
        // With 4 offset digits, byte 9 of its row lies at column 4 + 2 + 27 + 1 = 34.
        return offset + hexPairColumn(digits, int(view_->caret() % kHexRowBytes));
    }

    HexView* view_;
};

QAccessibleInterface* create(const QString& key, QObject* object) {
    // Any other object gets nullptr and is left to other factories.
    if (key == QLatin1String("tolvik::HexView"))
        return new HexAccessible(static_cast<HexView*>(object));
    return nullptr;
}

}  // namespace

void makeAccessible(HexView* view) {
    // The static is initialised once, so the factory is installed on the first call only, however
    // many views there are.
    static const bool installed = (QAccessible::installFactory(create), true);
    Q_UNUSED(installed);
    QObject::connect(view, &HexView::selectionChanged, view, [view] {
        if (!QAccessible::isActive() || view->isHidden()) return;
        QAccessibleInterface* self = QAccessible::queryAccessibleInterface(view);
        if (!self || !self->textInterface()) return;
        QAccessibleTextCursorEvent moved(view, self->textInterface()->cursorPosition());
        QAccessible::updateAccessibility(&moved);
    });
    QObject::connect(view, &HexView::rowsChanged, view, [view] {
        if (!QAccessible::isActive() || view->isHidden()) return;
        QAccessibleEvent changed(view, QAccessible::VisibleDataChanged);
        QAccessible::updateAccessibility(&changed);
    });
}

}  // namespace tolvik
