#pragma once

// Registers the "res" URL scheme; must run before the application object exists.
void RegisterBrowserSchemes();

// Prepares the web engine for this process (sandbox only off when running as
// root, software rendering when headless) and makes the skinned windows create
// their panes as browser panes. Runs after the application object exists.
void InstallBrowserPanes();
