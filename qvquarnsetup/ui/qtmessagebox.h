// A message box asked for with Windows flags, shown with Qt, answered with the Windows answer.
#pragma once

#include <cstdint>
#include <string>

class QWidget;

// Shows the box modally (buttons, default button and icon from the flags) and returns the answer
// (MessageBoxResult). The box's object name is "quarnMessageBox"; each button's is "answer<N>" with
// its answer N, so tests can find and press them.
int ShowQtMessageBox(QWidget* parent, const std::string& text, const std::string& caption,
                     std::uint32_t flags);

// Writes a picture of the box as ShowQtMessageBox would show it to a PNG file, without showing it
// on the screen; false when the file cannot be written.
bool SaveQtMessageBoxPicture(QWidget* parent, const std::string& text, const std::string& caption,
                             std::uint32_t flags, const std::string& path);
