/*
 * Draws the arrival column at the left of the transcript rows: a faint rule beside every row and,
 * on the first row of a line, the time its first byte arrived. The times come from the marks given
 * to setTimes and are used only while the model's record still holds that same byte buffer.
 * width() reserves the column's room, which is zero while hidden, and paint() draws into that room
 * row by row.
 */
#include "transcript/ArrivalColumn.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

namespace tolvik {

namespace {

// Measured in place of any real label, so the column's width does not change from one time to the
// next.
const QString kWidest = QStringLiteral("00:00:00.000");
constexpr qreal kGap = 6;  // between the times and the text, a rule in its middle

}  // namespace

int ArrivalColumn::width(const QFont& font, QPaintDevice* device) const {
    if (!shown_) return 0;
    // Rounded up so that a fractional advance never clips the last digit.
    return int(std::ceil(QFontMetricsF(font, device).horizontalAdvance(kWidest) + kGap));
}

qint64 ArrivalColumn::timeOf(const TranscriptModel& model, qsizetype lineStart) const {
    // A model whose record holds other bytes than the marks were made for gets no times at all.
    if (!times_ || model.record().bytes() != bytes_) return -1;
    const std::optional<qsizetype> byte = model.receivedByte(lineStart);
    return byte ? times_->timeOf(*byte) : -1;
}

QString ArrivalColumn::label(qint64 msecsSinceEpoch) {
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch).toString(QStringLiteral("HH:mm:ss.zzz"));
}

void ArrivalColumn::paint(QPainter& painter, const TranscriptModel& model,
                          const TranscriptModel::Piece& piece, int row, const QTextLayout& layout,
                          const QPointF& origin, qreal left) const {
    const QTextLine line = layout.lineAt(row);
    // The rule sits half the gap to the left of where the text starts, in the middle of the gap.
    const qreal right = origin.x() - kGap / 2;
    const qreal top = origin.y() + line.y();
    QColor ink = painter.pen().color();
    // The rule is drawn at a quarter of the text colour, and the time is drawn at 0.6 below.
    ink.setAlphaF(0.25);
    painter.save();
    painter.setPen(ink);
    painter.drawLine(QPointF(right, top), QPointF(right, top + line.height()));
    // Only the first row of a piece that begins its line gets a time; wrapped rows and pieces that
    // continue a line get the rule alone.
    const qint64 time =
        row == 0 && piece.start == model.lineStart(piece.line) ? timeOf(model, piece.start) : -1;
    if (time >= 0) {
        ink.setAlphaF(0.6);
        painter.setPen(ink);
        painter.setFont(layout.font());
        painter.drawText(QPointF(left, top + line.ascent()), label(time));
    }
    // Gives the caller back its pen and font.
    painter.restore();
}

}  // namespace tolvik
