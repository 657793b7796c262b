#pragma once

#include <QKeyEvent>

namespace tolvik {

// Key codes as the KeyDown event gives them: 13 for Return and keypad Enter, the ASCII code of
// upper-case letters, digits and printable keys, 27 Escape, 9 Tab, 8 Backspace,
// 16 Shift, 17 Ctrl, 18 Alt; 0 for the rest.
inline qint16 keyCodeOf(const QKeyEvent* event) {
    const int key = event->key();
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return 13;
        case Qt::Key_Escape:
            return 27;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return 9;
        case Qt::Key_Backspace:
            return 8;
        case Qt::Key_Shift:
            return 16;
        case Qt::Key_Control:
            return 17;
        case Qt::Key_Alt:
            return 18;
        default:
            break;
    }
    if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde) return static_cast<qint16>(key);
    return 0;
}

// The shift state of a KeyDown event: 1 Shift, 2 Ctrl, 4 Alt, added together.
inline qint16 shiftStateOf(Qt::KeyboardModifiers modifiers) {
    qint16 state = 0;
    if (modifiers & Qt::ShiftModifier) state |= 1;
    if (modifiers & Qt::ControlModifier) state |= 2;
    if (modifiers & Qt::AltModifier) state |= 4;
    return state;
}

}  // namespace tolvik
