/*
 * Checks how dates, times and decimals are written for a locale, and how the settings file's path
 * follows from the executable's. TRegionalFormats takes its formats from the QLocale it is built
 * with, so those tests share nothing. TAppPaths keeps the executable's path for the whole process,
 * so its test ends by setting an empty path, which brings the real one back.
 */
#include "platform/AppPaths.h"
#include "platform/RegionalFormats.h"

#include <gtest/gtest.h>

TEST(RegionalFormats, HungarianFormatsWithoutTimeZone) {
  // The C locale has no formats of its own: the Hungarian ones stand in.
  for (const QLocale& wLocale : {QLocale::c(), QLocale(QLocale::Hungarian, QLocale::Hungary)}) {
    const TRegionalFormats wFormats(wLocale);
    EXPECT_EQ(wFormats.ShortDateFormat(), QStringLiteral("yyyy. MM. dd."));
    EXPECT_EQ(wFormats.LongTimeFormat(), QStringLiteral("H:mm:ss"));
    EXPECT_EQ(wFormats.DecimalSeparator(), QChar(u','));
    EXPECT_EQ(wFormats.FormatDateTime(QDateTime(QDate(2024, 3, 15), QTime(7, 5, 9))),
              QStringLiteral("2024. 03. 15. 7:05:09"));
  }
}

TEST(RegionalFormats, StampLeavesOutTheTimeOnlyAtExactMidnight) {
  const TRegionalFormats wFormats(QLocale::c());
  EXPECT_EQ(wFormats.FormatDateTime(QDateTime(QDate(2024, 3, 15), QTime(0, 0))), QStringLiteral("2024. 03. 15."));
  // One millisecond past midnight already shows a time, although the format has no place for
  // milliseconds and prints 0:00:00.
  EXPECT_EQ(wFormats.FormatDateTime(QDateTime(QDate(2024, 3, 15), QTime(0, 0, 0, 1))),
            QStringLiteral("2024. 03. 15. 0:00:00"));
  // Milliseconds are cut off, not rounded: 23:59:59.999 does not become the next day.
  EXPECT_EQ(wFormats.FormatDateTime(QDateTime(QDate(2024, 3, 15), QTime(23, 59, 59, 999))),
            QStringLiteral("2024. 03. 15. 23:59:59"));
}

TEST(RegionalFormats, OtherLocalesKeepTheirOwnFormats) {
  const TRegionalFormats wGerman(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(wGerman.FormatShortDate(QDate(2024, 3, 15)), QStringLiteral("15.03.24"));
  // In Qt's format strings t stands for the time zone, which the long format of a locale may
  // carry.
  EXPECT_FALSE(wGerman.LongTimeFormat().contains(u't'));
  EXPECT_EQ(wGerman.DecimalSeparator(), QChar(u','));
  EXPECT_EQ(TRegionalFormats(QLocale(QLocale::English, QLocale::UnitedKingdom)).DecimalSeparator(), QChar(u'.'));
}

TEST(AppPaths, SettingsFileIsTheExecutableWithExtensionINI) {
  struct TCase {
    QString Path;
    QString Ini;
  };
  // Only the last dot after the last slash starts an extension: a dot in a folder name is left
  // alone, and a.b.c loses just its .c.
  const TCase wCases[] = {
      {"/opt/zentavo/Zentavo", "/opt/zentavo/Zentavo.INI"},
      {"/opt/zentavo/Zentavo.bin", "/opt/zentavo/Zentavo.INI"},
      {"/opt/zen.tavo/Zentavo", "/opt/zen.tavo/Zentavo.INI"},
      {"/opt/a.b.c", "/opt/a.b.INI"},
  };
  for (const TCase& wCase : wCases)
    EXPECT_EQ(ChangeFileExt(wCase.Path, ".INI"), wCase.Ini);

  TAppPaths::SetExePath("/srv/station/Zentavo");
  EXPECT_EQ(TAppPaths::ExeFolder(), QStringLiteral("/srv/station/"));
  EXPECT_EQ(TAppPaths::IniFileName(), QStringLiteral("/srv/station/Zentavo.INI"));
  TAppPaths::SetExePath(QString());
  // the real executable: this test binary
  EXPECT_TRUE(TAppPaths::ExePath().endsWith(QStringLiteral("/RegionalFormatsTest")));
}
