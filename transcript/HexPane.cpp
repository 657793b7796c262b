/*
 * Puts a HexView over the text's viewport and carries the selection across each switch. Showing
 * builds HexBytes from the model and maps the editor's anchor and caret to bytes. Hiding maps the
 * byte selection back to whole characters, hands it to the editor and drops the bytes. find reads
 * the needle as hex or as encoded text and searches the view's bytes, wrapping once.
 */
#include "transcript/HexPane.h"

#include <QWidget>

#include "transcript/TranscriptEditor.h"
#include "transcript/TranscriptModel.h"

namespace tolvik {

HexPane::HexPane(QWidget& box, const TranscriptModel& model, TranscriptEditor& editor)
    : QObject(&box), model_(model), editor_(editor), view_(new HexView(&box)) {
    view_->hide();
}

bool HexPane::shown() const { return !view_->isHidden(); }

void HexPane::setShown(bool on) {
    if (on == shown()) return;
    if (on) {
        HexBytes bytes(model_);
        // Each end becomes its character's first byte.
        const qsizetype anchor = bytes.byteOf(editor_.anchorPosition());
        const qsizetype caret = bytes.byteOf(editor_.caretPosition());
        view_->setBytes(std::move(bytes), false);
        view_->select(anchor, caret);
        view_->show();
        return;
    }
    const HexBytes& bytes = view_->bytes();
    const qsizetype from = view_->selectionStart(), to = view_->selectionEnd();
    // The direction is kept so the caret lands at the same end in the text.
    const bool forward = view_->caret() >= view_->anchor();
    // Whole characters: a selection that covers part of one covers it all in the text.
    const qsizetype start = bytes.positionOf(from);
    // positionAfter looks at the byte before to, the last one selected, and ends after its
    // character.
    const qsizetype end = to > from ? bytes.positionAfter(to) : start;
    view_->hide();
    view_->setBytes(HexBytes(), false);  // the received bytes are not held for a hidden view
    editor_.select(forward ? start : end, forward ? end : start);
}

void HexPane::place(const QRect& geometry) { view_->setGeometry(geometry); }

void HexPane::refresh(bool following) {
    // A hidden view is left empty; setShown builds the bytes when it shows.
    if (shown()) view_->setBytes(HexBytes(model_), following);
}

QString HexPane::find(const QString& needle, bool forward, bool incremental, bool* found) {
    const std::optional<QByteArray> hex = bytesOfHex(needle);
    QByteArray bytes;
    if (hex)
        bytes = *hex;
    else
        model_.encoding().encodeOrUtf8(needle, bytes);
    const QString read = hex ? tr("read as hex bytes") : tr("read as text");
    const HexBytes& haystack = view_->bytes();
    // Incremental forward search starts at the current match so it can grow as you type; next
    // starts after it; backward starts one byte before it.
    const qsizetype start = forward ? (incremental ? view_->selectionStart()
                                                   : view_->selectionEnd())
                                    : view_->selectionStart() - 1;
    qsizetype at = haystack.indexOf(bytes, start, forward);
    bool wrapped = false;
    if (at < 0) {
        at = haystack.indexOf(bytes, forward ? 0 : haystack.size(), forward);
        wrapped = at >= 0;
    }
    if (found) *found = at >= 0;
    if (at < 0) return tr("Not found (%1)").arg(read);
    view_->select(at, at + bytes.size());
    return wrapped ? tr("Wrapped around (%1)").arg(read) : tr("Found (%1)").arg(read);
}

}  // namespace tolvik
