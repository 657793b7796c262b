#pragma once

namespace tolvik {

class HexView;

// The hex view for assistive technology: a read-only text of the rows on screen, one line a row
// as they read, with the caret in the hex column; told when the caret moves and when the rows on
// screen change. Installs the factory once and starts announcing for `view`.
void makeAccessible(HexView* view);

}  // namespace tolvik
