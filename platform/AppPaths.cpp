/*
 * Derives the folder, INI and lock file paths from one executable path, so an override moves them
 * all together.
 */
#include "platform/AppPaths.h"

#include <QFile>

namespace {
QString& Override() {
  static QString wPath;
  return wPath;
}
}  // namespace

QString ChangeFileExt(const QString& pPath, const QString& pExtension) {
  const qsizetype wSlash = pPath.lastIndexOf(u'/');
  const qsizetype wDot = pPath.lastIndexOf(u'.');
  // A dot before the last slash belongs to a folder: "/opt/a.b/prog" stays whole and becomes
  // "/opt/a.b/prog.INI".
  const QString wStem = wDot > wSlash ? pPath.left(wDot) : pPath;
  return wStem + pExtension;
}

QString TAppPaths::ExePath() {
  if (!Override().isEmpty())
    return Override();
  static const QString wReal = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
  return wReal;
}

QString TAppPaths::ExeFolder() {
  const QString wPath = ExePath();
  // Without a slash, lastIndexOf gives -1, so the folder is empty.
  return wPath.left(wPath.lastIndexOf(u'/') + 1);
}

QString TAppPaths::IniFileName() {
  return ChangeFileExt(ExePath(), QStringLiteral(".INI"));
}

QString TAppPaths::LockFileName() {
  return ChangeFileExt(ExePath(), QStringLiteral(".lock"));
}

void TAppPaths::SetExePath(const QString& pPath) {
  Override() = pPath;
}
