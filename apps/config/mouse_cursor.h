// Hiding the mouse pointer over the application's windows (while a step wants the user's eyes
// on the screen) and showing it again. GUI thread.
#pragma once

namespace irvos::config {

void hideMouseCursor();
// Shows the pointer again when it was hidden; nothing otherwise.
void unhideMouseCursor();
bool mouseCursorHidden();

}  // namespace irvos::config
