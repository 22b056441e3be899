#pragma once

class QCoreApplication;

// Qt's own texts (message box buttons, the folder browser) in simplified
// Chinese like every other text of the program, whatever the user's locale:
// Qt's translations of its base and its web engine, from Qt's translations
// folder. False when they are not installed; Qt then shows its English.
bool InstallQtTranslations(QCoreApplication& application);
