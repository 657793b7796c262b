#pragma once

#include <QGroupBox>

namespace tolvik {

// A frame whose caption sits on its border: an etched rectangle (a dark line with a light one
// just inside it at the top and left and just outside it at the right and bottom) whose top edge
// passes through the middle of the caption and gives way behind it. The caption shows in the
// disabled text colour while the frame is disabled. Everything else is QGroupBox's: disabling
// the controls inside, the accessible name and role.
//
// No Q_OBJECT: it adds no signals, slots or properties, so to the meta-object system (styles,
// accessibility, tests) it stays a QGroupBox.
class EtchedFrame : public QGroupBox {
public:
    explicit EtchedFrame(const QString& caption, QWidget* parent = nullptr);

    // Where the caption is drawn: its text's advance and the font's height, at the left where
    // the controls inside begin.
    QRect captionRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tolvik
