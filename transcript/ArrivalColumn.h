#pragma once

#include <QFont>
#include <QString>

#include "socket/ArrivalTimes.h"
#include "transcript/TranscriptModel.h"

class QPainter;
class QPaintDevice;
class QTextLayout;
class QPointF;

namespace tolvik {

// The arrival times at the left of the incoming box: beside each line whose first character
// was received, the local time to the millisecond at which its byte arrived. It is no part of
// the text (copy, find, save and assistive technology see the text only), and a line that
// begins with what the user typed shows none. It looks up the line's first byte in the marks the
// socket control made of its reads, so it costs nothing per line and the same at any size.
class ArrivalColumn {
public:
    // The marks of the received bytes `bytes`; a text held from another buffer has no times.
    void setTimes(const SharedBytes& bytes, const SharedArrivalTimes& times) {
        bytes_ = bytes;
        times_ = times;
    }
    void setShown(bool on) { shown_ = on; }
    bool shown() const { return shown_; }
    // The room the column takes at the left of the rows in `font`: none while hidden.
    int width(const QFont& font, QPaintDevice* device) const;
    // When the first byte of the line starting at `lineStart` arrived; -1 for none.
    qint64 timeOf(const TranscriptModel& model, qsizetype lineStart) const;
    // "14:05:09.231", in local time.
    static QString label(qint64 msecsSinceEpoch);
    // The time of the line that `row` starts, if it starts one, at the row's height; `left` is
    // where the column begins.
    void paint(QPainter& painter, const TranscriptModel& model, const TranscriptModel::Piece& piece,
               int row, const QTextLayout& layout, const QPointF& origin, qreal left) const;

private:
    SharedBytes bytes_;
    SharedArrivalTimes times_;
    bool shown_ = false;
};

}  // namespace tolvik
