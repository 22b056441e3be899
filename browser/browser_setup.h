#pragma once

// Registers the "res" URL scheme, chooses software rendering for the panes and
// quiets the web engine's start-up notices; must run before the application
// object exists.
void RegisterBrowserSchemes();

// Prepares the web engine for this process (sandbox only off when running as
// root, software rendering, one renderer process for every pane) and makes the
// skinned windows create their panes as browser panes. Runs after the
// application object exists.
void InstallBrowserPanes();
