// The setup's message boxes apart from any toolkit: which buttons and icon the Windows flags ask
// for, which answer each button gives, and the log level a box is written at.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace messagebox {

enum class Icon { None, Error, Question, Warning, Information };

// The icon the flags name; none for an icon value outside the four.
Icon IconOf(std::uint32_t flags);
// The icon shown: the named one, or the question mark for a Yes/No question that names none.
Icon ShownIconOf(std::uint32_t flags);

// The flags of a box the controller asks the main dialog for: without an icon (no bit of 0x70)
// it shows the information icon.
std::uint32_t WithDefaultIcon(std::uint32_t flags);

// The answers (MessageBoxResult values) of the buttons, in the order shown. An unknown button set
// shows OK alone.
std::vector<int> ButtonsOf(std::uint32_t flags);
// The answer of the default button (the first, or the one MB_DEFBUTTON2/3 names when it exists).
int DefaultAnswerOf(std::uint32_t flags);
// The answer when the box is closed without a button (Esc, the close box): Cancel where the box has
// it, OK for a box with OK alone, otherwise 0 (the box cannot be closed that way).
int EscapeAnswerOf(std::uint32_t flags);
// The answer of a box that nobody can answer any more (its window is gone): the escape answer, or
// No, or the default answer.
int AnswerWithoutUser(std::uint32_t flags);

// The log level of a box: ERROR for the error icon, WARNING for the other icons in the warning
// bits (warning, question), INFO for the information icon or none.
int LogLevelOf(std::uint32_t flags);

// Writes the box's text to the log before it is shown.
void LogMessageBox(std::string_view text, std::uint32_t flags);

// The answers of the button sets beyond the usual ones.
inline constexpr int kAnswerTryAgain = 10;
inline constexpr int kAnswerContinue = 11;

} // namespace messagebox
