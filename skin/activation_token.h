#pragma once

#include <string>

// The desktop's permission to come to the front that the latest request to
// raise the program carried (a Wayland activation token, or an X11 start-up
// id). Only the compositor's word lets a window take the focus from another
// program; the window that is activated next presents the token and uses it
// up. Offering runs on any thread, taking on the user-interface thread.
void OfferActivationToken(std::string token);
// The token offered last, once; empty when none is pending.
std::string TakeActivationToken();
