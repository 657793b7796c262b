#include "window/EtchedFrame.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace tolvik {
namespace {

constexpr int kCaptionLeft = 8;  // where the controls inside begin
constexpr int kCaptionGap = 2;   // border left out on each side of the caption

// The outline of `r`, one pixel wide, its top edge left out over [gapLeft, gapRight). Lines are
// filled rectangles, so that they cover whole pixels at any scale.
void outline(QPainter& painter, const QRect& r, const QColor& color, int gapLeft, int gapRight) {
    painter.fillRect(r.left(), r.top(), gapLeft - r.left(), 1, color);
    painter.fillRect(gapRight, r.top(), r.right() + 1 - gapRight, 1, color);
    painter.fillRect(r.left(), r.top(), 1, r.height(), color);
    painter.fillRect(r.right(), r.top(), 1, r.height(), color);
    painter.fillRect(r.left(), r.bottom(), r.width(), 1, color);
}

}  // namespace

EtchedFrame::EtchedFrame(const QString& caption, QWidget* parent) : QGroupBox(caption, parent) {}

QRect EtchedFrame::captionRect() const {
    const QFontMetrics metrics(font());
    return QRect(kCaptionLeft, 0, metrics.horizontalAdvance(title()), metrics.height());
}

void EtchedFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);  // the palette's colour group follows the enabled state

    const QRect caption = captionRect();
    const int top = caption.height() / 2;  // the border runs through the caption's middle
    int gapLeft = 0, gapRight = 0;
    if (!title().isEmpty()) {
        gapLeft = caption.left() - kCaptionGap;
        gapRight = caption.right() + 1 + kCaptionGap;
    }
    const QRect dark(0, top, width() - 1, height() - 1 - top);
    outline(painter, dark.translated(1, 1), option.palette.color(QPalette::Light), gapLeft,
            gapRight);
    outline(painter, dark, option.palette.color(QPalette::Dark), gapLeft, gapRight);

    style()->drawItemText(&painter, caption, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          option.palette, isEnabled(), title(), QPalette::WindowText);
}

}  // namespace tolvik
