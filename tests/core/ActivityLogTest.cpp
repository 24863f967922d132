/*
 * Runs the activity log of TdtmData against a scratch program folder and a clock set by the test,
 * then compares the day file byte for byte. A line passes from AddLog or AddDataLog through the
 * stamp and the list of the day into the file, and after that to the subscriber. The cases cover
 * the file name, the encoding, the change of day and writes that fail. The regional formats are
 * shared by the whole process, so the fixture sets them anew before each test.
 */
#include "data/dmData.h"
#include "platform/Exceptions.h"
#include "platform/RegionalFormats.h"

#include "tests/support/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

const QDateTime cMarch15(QDate(2024, 3, 15), QTime(10, 20, 30));
const QDateTime cMarch16(QDate(2024, 3, 16), QTime(0, 0, 5));

class ActivityLogTest : public ::testing::Test {
protected:
  // One test below leaves another locale behind. Under the C locale the expected dates have the
  // form "2024. 03. 15.", whatever the machine's own settings are.
  void SetUp() override { TRegionalFormats::SetCurrent(TRegionalFormats(QLocale::c())); }

  QString LogPath(const char* pDay) const { return FScratch.Path(QStringLiteral("log/Zentavo_%1.log").arg(pDay)); }
  QByteArray LogBytes(const char* pDay) const { return ReadBytes(LogPath(pDay)); }

  TScratchExe FScratch;
  TTestClock FClock{cMarch15};
};

}  // namespace

TEST_F(ActivityLogTest, FileNameIsTheShortDateWithoutDots) {
  TdtmData wData;
  wData.AddDataLog(QStringLiteral("first"));
  // "2024. 03. 15." loses its dots and keeps its blanks
  EXPECT_EQ(wData.FLogFileName, LogPath("2024 03 15"));
  EXPECT_EQ(LogBytes("2024 03 15"), QByteArray("2024. 03. 15. 10:20:30 - first\r\n"));
}

// The name is built from the short date of the locale, less the characters that do not fit. The
// German "15.03.24" becomes "150324", while blanks stay, as in "2024 03 15".
TEST_F(ActivityLogTest, FileNameLeavesOutWhatCannotStandInAFileName) {
  struct TCase {
    QLocale Locale;
    const char* Day;  // the date part of the file name
  };
  const TCase wCases[] = {
      {QLocale(QLocale::Hungarian, QLocale::Hungary), "2024 03 15"},
      {QLocale::c(), "2024 03 15"},
      // "3/15/24": its slashes would name folders that do not exist
      {QLocale(QLocale::English, QLocale::UnitedStates), "31524"},
      {QLocale(QLocale::German, QLocale::Germany), "150324"},
  };
  for (const TCase& wCase : wCases) {
    SCOPED_TRACE(wCase.Locale.name().toStdString());
    // Each case needs its own folder: the first two locales give the same file name, so in a
    // shared one the second case would also read the lines of the first.
    TScratchExe wScratch;
    TRegionalFormats::SetCurrent(TRegionalFormats(wCase.Locale));
    TdtmData wData;
    wData.AddDataLog(QStringLiteral("x"));
    wData.AddDataLog(QStringLiteral("y"));
    EXPECT_EQ(wData.FLogFileName, wScratch.Path(QStringLiteral("log/Zentavo_%1.log").arg(wCase.Day)));
    EXPECT_EQ(LogMessages(wData), (QStringList{"x", "y"}));
  }
}

// AddLog changes the caller's string into the line as written. An empty text still makes a line,
// and a stamp of exactly midnight has the date alone, without "0:00:00".
TEST_F(ActivityLogTest, AddLogHandsBackTheStampedLine) {
  TdtmData wData;
  QString wText = QStringLiteral("Figyelés indítása");
  wData.AddLog(wText);
  EXPECT_EQ(wText, QStringLiteral("2024. 03. 15. 10:20:30 - Figyelés indítása"));

  QString wEmpty;
  wData.AddLog(wEmpty);
  EXPECT_EQ(wEmpty, QStringLiteral("2024. 03. 15. 10:20:30 - "));

  FClock.Set(QDateTime(QDate(2024, 3, 15), QTime(0, 0)));
  QString wMidnight = QStringLiteral("m");
  wData.AddLog(wMidnight);
  EXPECT_EQ(wMidnight, QStringLiteral("2024. 03. 15. - m"));
  // Without a file to read, the log is written in Windows-1250, one byte a letter: é is E9, í is
  // ED and á is E1.
  EXPECT_EQ(LogBytes("2024 03 15"), QByteArray("2024. 03. 15. 10:20:30 - Figyel\xE9s ind\xEDt\xE1sa\r\n"
                                               "2024. 03. 15. 10:20:30 - \r\n"
                                               "2024. 03. 15. - m\r\n"));
}

TEST_F(ActivityLogTest, AddDataLogNotifiesTheOneSubscriber) {
  TdtmData wData;
  wData.AddDataLog(QStringLiteral("no subscriber yet"));
  EXPECT_EQ(wData.DataLogSzoveg(), QStringLiteral("2024. 03. 15. 10:20:30 - no subscriber yet"));

  QStringList wSeen;
  wData.SetOnDataLog([&](TdtmData* pSender) {
    EXPECT_EQ(pSender, &wData);
    wSeen << pSender->DataLogSzoveg();
  });
  const QString wText = QStringLiteral("kept");
  wData.AddDataLog(wText);
  EXPECT_EQ(wText, QStringLiteral("kept"));
  EXPECT_EQ(wSeen, QStringList{"2024. 03. 15. 10:20:30 - kept"});
}

// The last line found has no break, so one must be added before the new line, or the two would run
// together.
TEST_F(ActivityLogTest, AnExistingDayFileIsContinued) {
  QDir().mkpath(FScratch.Path("log"));
  WriteBytes(LogPath("2024 03 15"), "2024. 03. 15. 8:00:00 - earlier run\r\nno break at end");
  TdtmData wData;
  wData.AddDataLog(QStringLiteral("later run"));
  EXPECT_EQ(LogBytes("2024 03 15"), QByteArray("2024. 03. 15. 8:00:00 - earlier run\r\n"
                                               "no break at end\r\n"
                                               "2024. 03. 15. 10:20:30 - later run\r\n"));
}

TEST_F(ActivityLogTest, EncodingFollowsTheFileRead) {
  QDir().mkpath(FScratch.Path("log"));
  // UTF-8 with its mark stays UTF-8 with its mark
  WriteBytes(LogPath("2024 03 15"),
             "\xEF\xBB\xBF"
             "el\xC5\x91z\xC5\x91\n");
  {
    // The inner block ends this log before the file is replaced, so the second one starts by
    // reading the new bytes.
    TdtmData wData;
    wData.AddDataLog(QStringLiteral("Figyelés"));
  }
  EXPECT_EQ(LogBytes("2024 03 15"), QByteArray("\xEF\xBB\xBF"
                                               "el\xC5\x91z\xC5\x91\r\n"
                                               "2024. 03. 15. 10:20:30 - Figyel\xC3\xA9s\r\n"));

  // a file without a mark is rewritten in Windows-1250
  WriteBytes(LogPath("2024 03 15"), "plain\r\n");
  TdtmData wData;
  wData.AddDataLog(QStringLiteral("Figyelés ő"));
  EXPECT_EQ(LogBytes("2024 03 15"), QByteArray("plain\r\n2024. 03. 15. 10:20:30 - Figyel\xE9s \xF5\r\n"));
}

TEST_F(ActivityLogTest, DaySwitchWritesTheOldFileOnceMoreAndStartsTheNewOne) {
  TdtmData wData;
  wData.AddDataLog(QStringLiteral("day one"));
  // Someone else appends to the old file meanwhile: the switch writes the
  // list over it once more, which shows it happened.
  WriteBytes(LogPath("2024 03 15"), "overwritten\r\n");

  // The file name comes from the first reading, the stamp from the second.
  FClock.Queue({QDateTime(QDate(2024, 3, 15), QTime(23, 59, 59, 999)), QDateTime(QDate(2024, 3, 16), QTime(0, 0))});
  // AddDataLog reads the clock twice. The first reading, a millisecond before midnight, keeps the
  // line in the file of the 15th; the second stamps it with the 16th.
  wData.AddDataLog(QStringLiteral("straddling"));
  EXPECT_EQ(wData.FLogFileName, LogPath("2024 03 15"));
  EXPECT_EQ(LogBytes("2024 03 15"), QByteArray("2024. 03. 15. 10:20:30 - day one\r\n2024. 03. 16. - straddling\r\n"));

  FClock.Set(cMarch16);
  wData.AddDataLog(QStringLiteral("day two"));
  EXPECT_EQ(wData.FLogFileName, LogPath("2024 03 16"));
  // a new day's file holds only that day's lines
  EXPECT_EQ(LogBytes("2024 03 16"), QByteArray("2024. 03. 16. 0:00:05 - day two\r\n"));
  EXPECT_EQ(LogBytes("2024 03 15"), QByteArray("2024. 03. 15. 10:20:30 - day one\r\n2024. 03. 16. - straddling\r\n"));
}

// Day one is written without a mark, yet ő comes out as C5 91 on day two, because the file found
// at the switch decides the encoding from there on.
TEST_F(ActivityLogTest, ADayFileThatExistsIsReadAtTheSwitch) {
  QDir().mkpath(FScratch.Path("log"));
  WriteBytes(LogPath("2024 03 16"),
             "\xEF\xBB\xBF"
             "from another run\r\n");
  TdtmData wData;
  wData.AddDataLog(QStringLiteral("day one"));
  FClock.Set(cMarch16);
  wData.AddDataLog(QStringLiteral("ő"));
  EXPECT_EQ(LogBytes("2024 03 16"), QByteArray("\xEF\xBB\xBF"
                                               "from another run\r\n2024. 03. 16. 0:00:05 - \xC5\x91\r\n"));
}

// The line joins the list before the write is tried. So "two" is missing from the file after the
// exception but stands in its right place once "three" is written.
TEST_F(ActivityLogTest, AFailedWriteReachesTheCallerAndTheLineComesWithTheNextWrite) {
  TdtmData wData;
  QStringList wSeen;
  wData.SetOnDataLog([&](TdtmData* pSender) { wSeen << pSender->DataLogSzoveg(); });
  wData.AddDataLog(QStringLiteral("one"));

  // A folder in place of the file makes every write fail.
  ASSERT_TRUE(QFile::remove(LogPath("2024 03 15")));
  ASSERT_TRUE(QDir().mkdir(LogPath("2024 03 15")));
  EXPECT_THROW(wData.AddDataLog(QStringLiteral("two")), TException);
  EXPECT_EQ(wSeen.size(), 1) << "no notification for a line that was not written";

  ASSERT_TRUE(QDir().rmdir(LogPath("2024 03 15")));
  wData.AddDataLog(QStringLiteral("three"));
  EXPECT_EQ(LogBytes("2024 03 15"), QByteArray("2024. 03. 15. 10:20:30 - one\r\n"
                                               "2024. 03. 15. 10:20:30 - two\r\n"
                                               "2024. 03. 15. 10:20:30 - three\r\n"));
}

TEST_F(ActivityLogTest, AFailedSwitchIsTriedAgainWithTheNextLine) {
  TdtmData wData;
  wData.AddDataLog(QStringLiteral("day one"));
  ASSERT_TRUE(QFile::remove(LogPath("2024 03 15")));
  ASSERT_TRUE(QDir().mkdir(LogPath("2024 03 15")));

  FClock.Set(cMarch16);
  EXPECT_THROW(wData.AddDataLog(QStringLiteral("lost switch")), TException);
  // The switch writes the old file before it takes the new name. As that write fails, the name
  // stays, and the next line tries the switch again; the line that met the failure is in neither
  // file.
  EXPECT_EQ(wData.FLogFileName, LogPath("2024 03 15"));

  ASSERT_TRUE(QDir().rmdir(LogPath("2024 03 15")));
  wData.AddDataLog(QStringLiteral("day two"));
  EXPECT_EQ(wData.FLogFileName, LogPath("2024 03 16"));
  EXPECT_EQ(LogBytes("2024 03 15"), QByteArray("2024. 03. 15. 10:20:30 - day one\r\n"));
  EXPECT_EQ(LogBytes("2024 03 16"), QByteArray("2024. 03. 16. 0:00:05 - day two\r\n"));
}

TEST_F(ActivityLogTest, TheLogFolderIsCreatedBesideTheExecutable) {
  // If the folder were there already, the check at the end would prove nothing.
  ASSERT_FALSE(QDir(FScratch.Path("log")).exists());
  TdtmData wData;
  wData.AddDataLog(QStringLiteral("x"));
  EXPECT_TRUE(QDir(FScratch.Path("log")).exists());
}
