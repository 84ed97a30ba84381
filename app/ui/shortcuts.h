#pragma once

// The window's keyboard shortcuts, in one place: Ctrl+S saves the project, Ctrl+1 to Ctrl+7 go to
// the pages in sidebar order, and the transcript's keys (undo and redo of the document, find,
// replace, next and previous match, play or pause, play this segment, skip 5 s back or forward).
// They follow the platform's conventions where it has one (undo, redo, find, find next), so
// Ctrl+Y redoes on Windows as Ctrl+Shift+Z does elsewhere. A text field with the keyboard keeps
// its own undo and its own Ctrl+Z.

namespace clipwise::ui {

class MainWindow;

void install_window_shortcuts(MainWindow& window);

}  // namespace clipwise::ui
