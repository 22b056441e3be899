#pragma once

#include <string>

// The platform's window, as the job takes its owner window.
using WindowHandle = void*;

// A modal error message with an error icon and an OK button, owned by owner
// (which takes no input meanwhile; null for none). Returns once the user has
// closed it.
void ShowErrorMessage(WindowHandle owner, const std::u16string& caption,
                      const std::u16string& text);
