#pragma once

#include "pane_hook.h"

#include <string>

// The field operations for a pane known by its CPane interface; a null pane
// or one that is no browser pane reads as empty and ignores writes. Use them
// after the pane has reported WM_PANE_LOADED.
std::u16string GetFieldText(CPane* pane);
void SetFieldText(CPane* pane, const std::u16string& text);
void DisableField(CPane* pane);

// The address of the one-line text page carried in this program.
std::u16string TextPageAddress();
