#pragma once

#include <string>

// Tells the player that no safe private folder exists for the lock: why, on
// standard error and, where a display can show it, in a message box. Returns
// the exit code, -1.
int ReportNoPrivateFolder(int argc, char** argv, const std::string& why);

// The box's text: what is wrong, then each reason of why ("; " between them)
// on a line of its own.
std::u16string NoPrivateFolderMessage(const std::string& why);
