#pragma once

// Keeps the mouse wheel from changing a drop-down list or a spin box the user has not clicked:
// while a scrolled page moves under the pointer, a choice passing beneath it would otherwise
// take the wheel and change (a transcription language switched without notice). Such a wheel
// turn scrolls the page instead; a choice takes the wheel once it has the focus, and it no
// longer takes the focus from the wheel alone.

namespace clipwise::ui {

// Installs the guard on the application, once however often it is called. Needs a
// QApplication.
void install_wheel_guard();

}  // namespace clipwise::ui
