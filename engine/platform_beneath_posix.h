#pragma once

#include <string>

#include <sys/types.h>

// Names are resolved beneath the save folder one component at a time. The
// folder itself is the user's choice and is opened as given; below it a
// symbolic link is followed only when the user running the downloader owns
// it (the rule of the kernel's protected symlinks), so nobody else can lead a
// write outside through a link planted in the folder. A followed link's text
// is the player's own: ".." and absolute targets are allowed in it, and the
// links met on its way are followed when the player or root owns them.

// Opens the file at name (components separated by '/', leading ones ignored)
// beneath folder with open(2) flags and mode. -1 with errno on failure;
// ELOOP means a link stands in the way and is not followed (or too many
// links), EXDEV a ".." component in name.
int OpenBeneath(const std::string& folder, const std::string& name, int flags, mode_t mode = 0);

// Creates every missing directory of name beneath folder (which must exist),
// stopping at the first component that cannot be made or entered.
void MakeDirectoriesBeneath(const std::string& folder, const std::string& name);

// openat2 resolves a name with no link on its way in one call; the walk takes
// over wherever it meets a link or the kernel lacks it. Tests turn it off to
// run the walk on every name.
void SetOpenat2Allowed(bool allowed);
