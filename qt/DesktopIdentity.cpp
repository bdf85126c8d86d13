/*
 * Gives the program its desktop identity: an icon assembled from the built-in PNGs, the
 * application and desktop-entry names, and Qt's Hungarian texts loaded from a translations folder.
 */
#include "DesktopIdentity.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace kavirel {

QIcon KavirelIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    icon.addFile(QStringLiteral(":/icons/kavirel-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

void SetApplicationIdentity(const QString& title) {
  QApplication::setApplicationName(title);
  QGuiApplication::setDesktopFileName(QString::fromLatin1(DesktopEntryName));
  QApplication::setWindowIcon(KavirelIcon());
}

QString QtTranslationsFolder() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

QTranslator* InstallQtHungarian(QCoreApplication& application, const QString& folder) {
  auto* translator = new QTranslator(&application);
  // A translator that fails to load or to install is deleted at once rather than left parented to
  // the application, and null tells the caller that nothing changed.
  if (!translator->load(QLocale(QLocale::Hungarian, QLocale::Hungary), QStringLiteral("qtbase"), QStringLiteral("_"),
                        folder) ||
      !QCoreApplication::installTranslator(translator)) {
    delete translator;
    return nullptr;
  }
  return translator;
}

}  // namespace kavirel
