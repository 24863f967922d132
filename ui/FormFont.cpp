/*
 * Chooses a font by walking the preference list in order against the installed families, ignoring
 * case, and falls back to the general system font at the requested size.
 */
#include "ui/FormFont.h"

#include <QFontDatabase>

QFont FormFont(const QStringList& pFamilies, int pPointSize) {
  const QStringList wInstalled = QFontDatabase::families();
  for (const QString& wFamily : pFamilies)
    if (wInstalled.contains(wFamily, Qt::CaseInsensitive))
      return QFont(wFamily, pPointSize);
  QFont wFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  wFont.setPointSize(pPointSize);
  return wFont;
}
