// The captions of the editing menus that the program builds itself (the clipboard view's and
// those of the scratch editor and the notes), in Hungarian like every other text of the window,
// with the words Qt's own Hungarian menus use. They are the program's own texts rather than
// look-ups in Qt's translations, so the menus speak Hungarian also where those are not
// installed.
#pragma once

#include <QString>

namespace kavirel::EditMenuText {

inline QString Undo() { return QStringLiteral("&Visszavonás"); }
inline QString Redo() { return QStringLiteral("Új&ra"); }
inline QString Cut() { return QStringLiteral("&Kivágás"); }
inline QString Copy() { return QStringLiteral("&Másolás"); }
inline QString Paste() { return QStringLiteral("&Beillesztés"); }
inline QString Delete() { return QStringLiteral("Törlés"); }
inline QString SelectAll() { return QStringLiteral("Összes kijelölése"); }

}  // namespace kavirel::EditMenuText
