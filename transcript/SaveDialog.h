#pragma once

#include <QString>

class QWidget;

namespace tolvik {

// The desktop's file dialog for saving, with nothing of it kept: Qt's dialog stores its history
// and last folder in the user's settings when it closes, and this program stores nothing, so
// while it is open its settings go to a folder of its own that goes with it. The chosen path,
// or an empty one.
QString askSaveFileName(QWidget* parent, const QString& caption);

}  // namespace tolvik
