// Kavirel's face on the desktop: the name that task bars and window managers know it by, its
// icon, and Qt's own texts in Hungarian like the rest of the window.
#pragma once

#include <QIcon>
#include <QString>

class QCoreApplication;
class QTranslator;

namespace kavirel {

// The name of the desktop entry that scripts/run.sh installs (kavirel.desktop), without
// its extension; desktops match the running window to the entry by it and by WM_CLASS.
inline constexpr const char* DesktopEntryName = "kavirel";

// Kavirel's icon at every size it is drawn in (16 ... 256 px), built into the program.
QIcon KavirelIcon();

// The application's name (the WM_CLASS the entry's StartupWMClass names), its desktop entry and
// its icon for every window. Call before the first window is made.
void SetApplicationIdentity(const QString& title);

// Qt's own folder of translations.
QString QtTranslationsFolder();

// Qt's own Hungarian texts for the whole program, whatever the user's locale: dialog buttons,
// scroll-bar menus and whatever else Qt shows by itself. Gives the installed translator, owned
// by the application. When the file is not in the folder (Qt's translations not installed)
// nothing changes and null is returned: those few texts stay in Qt's English and the program
// works as ever. The program's own texts, the menus it builds included, are Hungarian either way.
QTranslator* InstallQtHungarian(QCoreApplication& application, const QString& folder = QtTranslationsFolder());

}  // namespace kavirel
