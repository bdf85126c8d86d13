// Byte rules shared by the text boxes and the stored files.
#pragma once

#include <string>
#include <string_view>

namespace kavirel {

// Every lone CR and every lone LF becomes CR LF; a CR LF pair stays; LF CR is two breaks.
std::string NormalizeLineBreaks(std::string_view bytes);

// The text up to its first zero byte.
std::string_view UpToFirstZero(std::string_view bytes);

// An error's message as the error box shows it: a full stop is added when the message is
// not empty and its last character's code is above the full stop's own.
std::string ErrorBoxText(const std::string& message);

}  // namespace kavirel
