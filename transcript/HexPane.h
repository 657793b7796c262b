#pragma once

#include <QObject>
#include <QString>

#include "transcript/HexView.h"

class QWidget;

namespace tolvik {

class TranscriptEditor;
class TranscriptModel;

// The hex view in the incoming box: shown over the text's viewport in its place and back, the
// same bytes selected in the other view (a part of a character as the whole character in the
// text), its bytes kept up to date as the text changes, and find in it.
class HexPane : public QObject {
    Q_OBJECT
public:
    // The view is a child of `box`, hidden until shown.
    HexPane(QWidget& box, const TranscriptModel& model, TranscriptEditor& editor);

    HexView* view() const { return view_; }
    bool shown() const;
    // Switches: the selection goes across (the focus is the box's to give).
    void setShown(bool on);
    // Where the text's viewport is, in the box.
    void place(const QRect& geometry);
    // After the text changed: the bytes anew, the caret at the end following them when
    // `following`.
    void refresh(bool following);

    // Looks for `needle` from the selection on, wrapping around: hex pairs ("FF FB 01") when it
    // reads as such, else text in the chosen encoding. Selects the match; the status says what
    // the needle was read as, and whether it was found or wrapped.
    QString find(const QString& needle, bool forward, bool incremental, bool* found = nullptr);

private:
    const TranscriptModel& model_;
    TranscriptEditor& editor_;
    HexView* view_;
};

}  // namespace tolvik
