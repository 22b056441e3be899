#pragma once

class QWebEngineProfile;

// The one web profile of the panes: off the record (cookies, cache and
// storage stay in memory, nothing is written under the user's home), with the
// "res" scheme and the pane script installed. Prepares the web engine's
// process settings the first time, before the engine starts.
QWebEngineProfile* PaneProfile();

// Sets the web engine's process environment; only has an effect before the
// engine starts. The sandbox stays on unless the process runs as root; the
// engine renders in software and keeps every page in one renderer process.
void PrepareWebEngineEnvironment();
