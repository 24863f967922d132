/*
 * Checks the activity log through TdtmData, and once through TActivityLog itself, in a scratch
 * folder with a clock the test sets. A new line is stamped, added to the day's list, written to
 * the day file and then announced to the subscriber. The file is normally appended to; it is
 * written whole from the list with the first line of a run and when it no longer is the file the
 * log left. Many cases therefore compare exact bytes, and some compare inodes to tell an append
 * from a replacement. Locale, clock and program folder are set for each test.
 */
#include "data/dmData.h"
#include "platform/Exceptions.h"
#include "platform/RegionalFormats.h"
#include "platform/TextLines.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <thread>
#include <sys/stat.h>

namespace {

const QDateTime cMarch15(QDate(2024, 3, 15), QTime(10, 20, 30));
// The early hour also shows that hours have no leading zero in a stamp: "0:00:05".
const QDateTime cMarch16(QDate(2024, 3, 16), QTime(0, 0, 5));

// Which file a path names now; 0 when none.
ino_t InodeOf(const QString& pPath) {
  // A write that puts a new file in place of the old one changes this number, while an append
  // keeps it.
  struct stat wStat {};
  return ::stat(pPath.toLocal8Bit().constData(), &wStat) == 0 ? wStat.st_ino : 0;
}

class ActivityLogTest : public ::testing::Test {
protected:
  // Needed before each test because the formats are global and the locale test leaves its last
  // one, German, in force.
  void SetUp() override { TRegionalFormats::SetCurrent(TRegionalFormats(QLocale::c())); }

  QString LogPath(const char* pDay) const { return FScratch.Path(QStringLiteral("log/Zentavo_%1.log").arg(pDay)); }
  QByteArray LogBytes(const char* pDay) const { return ReadBytes(LogPath(pDay)); }

  TScratchExe FScratch;
  // The clock stands still until a test sets it, so lines written one after another share the
  // stamp 10:20:30.
  TTestClock FClock{cMarch15};
};

}  // namespace

TEST_F(ActivityLogTest, FileNameIsTheShortDateWithoutDots) {
  TdtmData wData;
  wData.AddDataLog(QStringLiteral("first"));
  // "2024. 03. 15." loses its dots and keeps its blanks
  EXPECT_EQ(wData.LogFileName(), LogPath("2024 03 15"));
  EXPECT_EQ(LogBytes("2024 03 15"), QByteArray("2024. 03. 15. 10:20:30 - first\r\n"));
}

TEST_F(ActivityLogTest, FileNameLeavesOutWhatCannotStandInAFileName) {
  struct TCase {
    QLocale Locale;
    const char* Day;  // the date part of the file name
  };
  // The same day gives three different names: Hungarian and C keep the blanks of "2024. 03. 15.",
  // the American form loses its slashes and the German one its dots.
  const TCase wCases[] = {
      {QLocale(QLocale::Hungarian, QLocale::Hungary), "2024 03 15"},
      {QLocale::c(), "2024 03 15"},
      // "3/15/24": its slashes would name folders that do not exist
      {QLocale(QLocale::English, QLocale::UnitedStates), "31524"},
      {QLocale(QLocale::German, QLocale::Germany), "150324"},
  };
  for (const TCase& wCase : wCases) {
    SCOPED_TRACE(wCase.Locale.name().toStdString());
    // The log folder follows the newest scratch program folder, as the expected path shows. With
    // one folder for all cases, the C locale would continue the Hungarian file and find four lines
    // in place of two.
    TScratchExe wScratch;
    TRegionalFormats::SetCurrent(TRegionalFormats(wCase.Locale));
    TdtmData wData;
    wData.AddDataLog(QStringLiteral("x"));
    wData.AddDataLog(QStringLiteral("y"));
    EXPECT_EQ(wData.LogFileName(), wScratch.Path(QStringLiteral("log/Zentavo_%1.log").arg(wCase.Day)));
    EXPECT_EQ(LogMessages(wData), (QStringList{"x", "y"}));
  }
}

// The argument is both input and output: the caller gets back the text with its stamp. The
// subscriber test below shows the opposite for AddDataLog, which leaves its argument as it was.
TEST_F(ActivityLogTest, AddLogHandsBackTheStampedLine) {
  TdtmData wData;
  QString wText = QStringLiteral("Figyelés indítása");
  wData.AddLog(wText);
  EXPECT_EQ(wText, QStringLiteral("2024. 03. 15. 10:20:30 - Figyelés indítása"));

  QString wEmpty;
  wData.AddLog(wEmpty);
  EXPECT_EQ(wEmpty, QStringLiteral("2024. 03. 15. 10:20:30 - "));

  // At exactly 0:00:00 the time part is left out, so the line reads "2024. 03. 15. - m".
  FClock.Set(QDateTime(QDate(2024, 3, 15), QTime(0, 0)));
  QString wMidnight = QStringLiteral("m");
  wData.AddLog(wMidnight);
  EXPECT_EQ(wMidnight, QStringLiteral("2024. 03. 15. - m"));
  EXPECT_EQ(LogBytes("2024 03 15"), QByteArray("2024. 03. 15. 10:20:30 - Figyel\xE9s ind\xEDt\xE1sa\r\n"
                                               "2024. 03. 15. 10:20:30 - \r\n"
                                               "2024. 03. 15. - m\r\n"));
}

TEST_F(ActivityLogTest, AddDataLogNotifiesTheOneSubscriber) {
  TdtmData wData;
  wData.AddDataLog(QStringLiteral("no subscriber yet"));
  EXPECT_EQ(wData.DataLogSzoveg(), QStringLiteral("2024. 03. 15. 10:20:30 - no subscriber yet"));

  // The first line was written before anyone subscribed. It is not delivered afterwards, so only
  // "kept" is seen.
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

// Each line's record names the card its thread was working on and weighs
// the line; the weight is that line's only, and another thread's lines
// are about no card.
TEST_F(ActivityLogTest, RecordsCarryTheirThreadsCardAndTheirWeight) {
  // Used without TdtmData, since the records, with their weight and card, are what is tested here.
  // A record holds the bare text, without the stamp.
  TActivityLog wLog;
  QList<TLogRecord> wRecords;
  wLog.SetOnRecord([&](const TLogRecord& pRecord) { wRecords << pRecord; });
  QString wPlain = QStringLiteral("start");
  wLog.AddLog(wPlain);
  {
    const TActivityLog::TCardScope wCard(QStringLiteral("4711"));
    wLog.AddDataLog(QStringLiteral("download"));
    // SetJob is static and acts on the innermost scope of the calling thread, so the job number
    // can be set once it is known. "download" was logged before that and has job 0.
    TActivityLog::TCardScope::SetJob(12);
    wLog.AddFailure(QStringLiteral("end unknown"), TLineKind::Uncertain);
    {
      // The inner scope hides the outer one only while it lives. After it, "back" carries card
      // 4711 and job 12 again.
      const TActivityLog::TCardScope wOther(QStringLiteral("4712"), 13);
      wLog.AddFailure(QStringLiteral("other failed"));
    }
    // The card belongs to the thread, so this line has none although the scope is still open. The
    // join comes before the next line, which fixes the order of the records and keeps two threads
    // from touching the list at once.
    std::thread([&] { wLog.AddDataLog(QStringLiteral("window")); }).join();
    wLog.AddDataLog(QStringLiteral("back"));
  }
  wLog.AddDataLog(QStringLiteral("after"));

  struct TExpected {
    QString Text;
    TLineKind Kind;
    QString Card;
    int Job;
  };
  const QList<TExpected> wExpected{
      {"start", TLineKind::Info, "", 0},
      {"download", TLineKind::Info, "4711", 0},
      {"end unknown", TLineKind::Uncertain, "4711", 12},
      {"other failed", TLineKind::Failure, "4712", 13},
      {"window", TLineKind::Info, "", 0},
      {"back", TLineKind::Info, "4711", 12},
      {"after", TLineKind::Info, "", 0},
  };
  // Must stop the test on a mismatch, because the loop reads both lists by the same index.
  ASSERT_EQ(wRecords.size(), wExpected.size());
  for (qsizetype i = 0; i < wExpected.size(); ++i) {
    EXPECT_EQ(wRecords[i].Text, wExpected[i].Text) << i;
    EXPECT_EQ(wRecords[i].Kind, wExpected[i].Kind) << wExpected[i].Text.toStdString();
    EXPECT_EQ(wRecords[i].CardId, wExpected[i].Card) << wExpected[i].Text.toStdString();
    EXPECT_EQ(wRecords[i].JobId, wExpected[i].Job) << wExpected[i].Text.toStdString();
  }
  // The handler refers to the list of records, which is destroyed before the log because it was
  // declared after it.
  wLog.SetOnRecord({});
}

TEST_F(ActivityLogTest, AnExistingDayFileIsContinued) {
  QDir().mkpath(FScratch.Path("log"));
  // The earlier text ends without a line break on purpose. The log has to complete that line with
  // CR LF before its own, and must leave the older stamp, "8:00:00", as it is.
  WriteBytes(LogPath("2024 03 15"), "2024. 03. 15. 8:00:00 - earlier run\r\nno break at end");
  TdtmData wData;
  wData.AddDataLog(QStringLiteral("later run"));
  EXPECT_EQ(LogBytes("2024 03 15"), QByteArray("2024. 03. 15. 8:00:00 - earlier run\r\n"
                                               "no break at end\r\n"
                                               "2024. 03. 15. 10:20:30 - later run\r\n"));
}

// The log reads the day file with its first line and writes in the encoding it found. With the
// mark, ő is the two bytes C5 91; without it, the single byte F5. The bare LF of the first file
// becomes CR LF as well.
TEST_F(ActivityLogTest, EncodingFollowsTheFileRead) {
  QDir().mkpath(FScratch.Path("log"));
  // UTF-8 with its mark stays UTF-8 with its mark
  WriteBytes(LogPath("2024 03 15"),
             "\xEF\xBB\xBF"
             "el\xC5\x91z\xC5\x91\n");
  {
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

TEST_F(ActivityLogTest, DaySwitchBringsTheOldFileBackToItsLinesAndStartsTheNewOne) {
  TdtmData wData;
  wData.AddDataLog(QStringLiteral("day one"));

  // The file name comes from the first reading, the stamp from the second.
  FClock.Queue({QDateTime(QDate(2024, 3, 15), QTime(23, 59, 59, 999)), QDateTime(QDate(2024, 3, 16), QTime(0, 0))});
  // Of the two clock readings, 23:59:59.999 picks the file of the 15th and 0:00 gives the stamp.
  // So the file of one day can end with a line that bears the date of the next.
  wData.AddDataLog(QStringLiteral("straddling"));
  EXPECT_EQ(wData.LogFileName(), LogPath("2024 03 15"));
  EXPECT_EQ(LogBytes("2024 03 15"), QByteArray("2024. 03. 15. 10:20:30 - day one\r\n2024. 03. 16. - straddling\r\n"));

  // Someone else writes over the old file after its last line: the switch
  // writes the list over it once more, which shows it looked.
  WriteBytes(LogPath("2024 03 15"), "overwritten\r\n");
  FClock.Set(cMarch16);
  // The switch comes with the first line of the new day, not at midnight. It first compares the
  // old file with what the log wrote, puts the two lines back, and only then starts an empty list
  // under the new name.
  wData.AddDataLog(QStringLiteral("day two"));
  EXPECT_EQ(wData.LogFileName(), LogPath("2024 03 16"));
  // a new day's file holds only that day's lines
  EXPECT_EQ(LogBytes("2024 03 16"), QByteArray("2024. 03. 16. 0:00:05 - day two\r\n"));
  EXPECT_EQ(LogBytes("2024 03 15"), QByteArray("2024. 03. 15. 10:20:30 - day one\r\n2024. 03. 16. - straddling\r\n"));
}

// The list of day one is dropped at the switch and the lines found in the new file take its place.
// Their UTF-8 mark also replaces the code page used on day one, so ő is written as C5 91.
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

TEST_F(ActivityLogTest, AFailedWriteReachesTheCallerAndTheLineComesWithTheNextWrite) {
  TdtmData wData;
  QStringList wSeen;
  wData.SetOnDataLog([&](TdtmData* pSender) { wSeen << pSender->DataLogSzoveg(); });
  wData.AddDataLog(QStringLiteral("one"));

  // A folder in place of the file makes every write fail.
  ASSERT_TRUE(QFile::remove(LogPath("2024 03 15")));
  ASSERT_TRUE(QDir().mkdir(LogPath("2024 03 15")));
  // The exception reaches the caller, but the line stays in the list. That is why "two" turns up
  // between "one" and "three" as soon as a write succeeds.
  EXPECT_THROW(wData.AddDataLog(QStringLiteral("two")), TException);
  EXPECT_EQ(wSeen.size(), 1) << "no notification for a line that was not written";

  ASSERT_TRUE(QDir().rmdir(LogPath("2024 03 15")));
  wData.AddDataLog(QStringLiteral("three"));
  EXPECT_EQ(LogBytes("2024 03 15"), QByteArray("2024. 03. 15. 10:20:30 - one\r\n"
                                               "2024. 03. 15. 10:20:30 - two\r\n"
                                               "2024. 03. 15. 10:20:30 - three\r\n"));
}

TEST_F(ActivityLogTest, OneSubscriberAtATimeAndNoneTakesAnothersPlaceUnseen) {
  TdtmData wData;
  QStringList wFirst, wSecond;
  wData.SetOnDataLog([&](TdtmData* pSender) { wFirst << pSender->DataLogSzoveg(); });
  // The refused call must leave the first subscriber in place: the line "one" still goes to it,
  // and nothing goes to the second.
  EXPECT_THROW(wData.SetOnDataLog([&](TdtmData* pSender) { wSecond << pSender->DataLogSzoveg(); }), std::logic_error);
  EXPECT_NO_THROW(wData.SetOnProgress([](const TCardProgress&) {})) << "each notification has its own subscriber";
  EXPECT_THROW(wData.SetOnProgress([](const TCardProgress&) {}), std::logic_error);
  wData.AddDataLog(QStringLiteral("one"));

  // An empty function gives up the place. Without this step the next call would throw as well.
  wData.SetOnDataLog({});
  wData.SetOnDataLog([&](TdtmData* pSender) { wSecond << pSender->DataLogSzoveg(); });
  wData.AddDataLog(QStringLiteral("two"));
  EXPECT_EQ(wFirst, QStringList{QStringLiteral("2024. 03. 15. 10:20:30 - one")});
  EXPECT_EQ(wSecond, QStringList{QStringLiteral("2024. 03. 15. 10:20:30 - two")});
}

TEST_F(ActivityLogTest, AFailedSwitchIsTriedAgainWithTheNextLine) {
  TdtmData wData;
  wData.AddDataLog(QStringLiteral("day one"));
  ASSERT_TRUE(QFile::remove(LogPath("2024 03 15")));
  ASSERT_TRUE(QDir().mkdir(LogPath("2024 03 15")));

  FClock.Set(cMarch16);
  EXPECT_THROW(wData.AddDataLog(QStringLiteral("lost switch")), TException);
  // The name still is that of the 15th, because the old file is looked at before the new name is
  // taken. This is what lets the next line start the switch over; "lost switch" itself ends up in
  // neither file.
  EXPECT_EQ(wData.LogFileName(), LogPath("2024 03 15"));

  ASSERT_TRUE(QDir().rmdir(LogPath("2024 03 15")));
  wData.AddDataLog(QStringLiteral("day two"));
  EXPECT_EQ(wData.LogFileName(), LogPath("2024 03 16"));
  EXPECT_EQ(LogBytes("2024 03 15"), QByteArray("2024. 03. 15. 10:20:30 - day one\r\n"));
  EXPECT_EQ(LogBytes("2024 03 16"), QByteArray("2024. 03. 16. 0:00:05 - day two\r\n"));
}

TEST_F(ActivityLogTest, TheLogFolderIsCreatedBesideTheExecutable) {
  ASSERT_FALSE(QDir(FScratch.Path("log")).exists());
  TdtmData wData;
  wData.AddDataLog(QStringLiteral("x"));
  EXPECT_TRUE(QDir(FScratch.Path("log")).exists());
}

// Appending must give the same bytes as writing the full list each time. Each case runs two days
// through one log, beside a second list that is saved whole at the end of the day, and compares
// the two files. The inode shows that the lines really were appended.
TEST_F(ActivityLogTest, ADayLineByLineIsByteForByteTheWholeListWritten) {
  // What a day brings, in turn: accents, the Hungarian letters of the code
  // page, a character it lacks, a line break from outside, nothing at all.
  const QString cMessages[] = {
      QStringLiteral("Nyomtatottként megjelölés indítása"),
      QStringLiteral("A 4711 azonosítójú csatolmány nyomtatottként megjelölve"),
      QStringLiteral("Árvíztűrő tükörfúrógép ŐŰ őű"),
      QStringLiteral("Kártya → nyomtató"),
      QStringLiteral("Hibás adat! Hiba: a válasz\r\nkét sorban\n"),
      QString(),
  };
  // With six messages this is 25 rounds, so each kind of text is written both early and late in
  // the day.
  const int cLinesADay = 150;
  struct TCase {
    const char* Name;
    QByteArray DayOneBefore;  // the day's file before the run; empty: none
    QByteArray DayTwoBefore;
    // The first line of each day, "Nyomtatottként megjelölés indítása 0",
    // in the encoding that day's file must have.
    QByteArray DayOneFirst;
    // These two fields pin the encoding by fixed bytes. The comparison with the second list could
    // not show an error that both sides share.
    QByteArray DayTwoFirst;
  };
  const QByteArray cUtf8First = "Nyomtatottk\xC3\xA9nt megjel\xC3\xB6l\xC3\xA9s ind\xC3\xADt\xC3\xA1sa 0\r\n";
  const QByteArray cAnsiFirst = "Nyomtatottk\xE9nt megjel\xF6l\xE9s ind\xEDt\xE1sa 0\r\n";
  const TCase wCases[] = {
      // a new day keeps the encoding of the file read last
      {"read with a UTF-8 mark, the next day new",
       "\xEF\xBB\xBF"
       "kor\xC3\xA1"
       "bbi fut\xC3\xA1s\r\n",
       {},
       cUtf8First,
       cUtf8First},
      {"a new day in the code page, the next day read with a UTF-8 mark",
       {},
       "\xEF\xBB\xBF"
       "m\xC3\xA1sik fut\xC3\xA1s\n",
       cAnsiFirst,
       cUtf8First},
      // its own line breaks become CR LF with the first line of the run
      {"read in the code page with LF line ends",
       "kor\xE1"
       "bbi fut\xE1s\nm\xE1sodik\n",
       {},
       cAnsiFirst,
       cAnsiFirst},
  };
  for (const TCase& wCase : wCases) {
    SCOPED_TRACE(wCase.Name);
    TScratchExe wScratch;
    QDir().mkpath(wScratch.Path("log"));
    TdtmData wData;
    // Lives through both days, because an empty list keeps the encoding of the file loaded last.
    // The first case depends on it: its second day has no file, yet must be in UTF-8.
    TTextLines wExpected;  // the same list, written whole the way every line used to be
    QByteArray wDayOneBytes;

    const auto wRunDay = [&](const QDate& pDay, const QByteArray& pBefore, const QByteArray& pFirst) {
      const QString wFile = wScratch.Path(QStringLiteral("log/Zentavo_%1.log").arg(pDay.toString("yyyy MM dd")));
      if (!pBefore.isEmpty()) {
        WriteBytes(wFile, pBefore);
        // The second list loads a copy, so it never touches the file the log is working on.
        WriteBytes(wScratch.Path("before.log"), pBefore);
        wExpected.LoadFromFile(wScratch.Path("before.log"));
      } else {
        wExpected.Clear();
      }
      ino_t wFirstInode = 0;
      for (int i = 0; i < cLinesADay; ++i) {
        // Seven seconds apart from 8:00:00, the last line, number 149, falls on 8:17:23, well
        // inside the day.
        FClock.Set(QDateTime(pDay, QTime(8, 0).addSecs(i * 7)));
        // The number makes every line different, so a lost or doubled one shows. It also gives the
        // empty message some text.
        wData.AddDataLog(cMessages[i % std::size(cMessages)] + u' ' + QString::number(i));
        wExpected.Add(wData.DataLogSzoveg());
        // Taken after the first line, since that one may write the whole file anew. From here on
        // the inode must not change.
        if (i == 0)
          wFirstInode = InodeOf(wFile);
      }
      EXPECT_EQ(wData.LogFileName(), wFile);
      wExpected.SaveToFile(wScratch.Path("expected.log"));
      const QByteArray wBytes = ReadBytes(wFile);
      EXPECT_EQ(wBytes, ReadBytes(wScratch.Path("expected.log")));
      EXPECT_TRUE(wBytes.contains(pDay.toString("yyyy. MM. dd.").toLatin1() + " 8:00:00 - " + pFirst));
      EXPECT_EQ(InodeOf(wFile), wFirstInode) << "the lines after the first one of the run were appended";
      return wBytes;
    };
    // Day one must run first: the second call makes the log switch, and the last check compares
    // day one with the bytes kept here.
    wDayOneBytes = wRunDay(cMarch15.date(), wCase.DayOneBefore, wCase.DayOneFirst);
    wRunDay(cMarch16.date(), wCase.DayTwoBefore, wCase.DayTwoFirst);
    EXPECT_EQ(ReadBytes(wScratch.Path("log/Zentavo_2024 03 15.log")), wDayOneBytes)
        << "the switch left day one as it was";
  }
}

// Before it appends, the log has to notice that the file is not the one it left, and then write
// its whole list. The result is the same in every case: the three lines from before and the new
// one. A line added by someone else is not in the list, so it is gone afterwards.
TEST_F(ActivityLogTest, AFileChangedBehindTheLogsBackHoldsTheWholeListAfterTheNextLine) {
  struct TCase {
    const char* Name;
    std::function<void(const QString& pFile)> Change;
  };
  // The cut takes the last 10 bytes, " - három" with its CR LF, so the third line is left with its
  // stamp alone. A plain append would join the next line to it.
  const TCase wCases[] = {
      {"removed", [](const QString& pFile) { ASSERT_TRUE(QFile::remove(pFile)); }},
      {"cut in the middle of a line",
       [](const QString& pFile) { ASSERT_TRUE(QFile::resize(pFile, QFile(pFile).size() - 10)); }},
      // as long as before: only its identity tells it from the one written
      {"replaced by another file of the same size",
       [](const QString& pFile) {
         QByteArray wOther = ReadBytes(pFile);
         // The replacement is as long as the original, so a check of the size alone would miss it.
         wOther.replace("two", "TWO");
         WriteBytes(pFile + ".other", wOther);
         // The rename puts a different inode under the old name. Writing the bytes into the
         // existing file would not be sure to do that.
         ASSERT_EQ(std::rename(QFile::encodeName(pFile + ".other").constData(), QFile::encodeName(pFile).constData()),
                   0);
       }},
      {"appended to by someone else",
       [](const QString& pFile) {
         // Closed, and so flushed, when the function ends, which puts the foreign line in the file
         // before the log writes again.
         QFile wFile(pFile);
         const QByteArray wLine = "2024. 03. 15. 10:20:31 - not ours\r\n";
         ASSERT_TRUE(wFile.open(QIODevice::Append));
         ASSERT_EQ(wFile.write(wLine), wLine.size());
       }},
  };
  for (const TCase& wCase : wCases) {
    SCOPED_TRACE(wCase.Name);
    // A folder for each case, so that the file holds just the three lines written below.
    TScratchExe wScratch;
    const QString wFile = wScratch.Path("log/Zentavo_2024 03 15.log");
    TdtmData wData;
    wData.AddDataLog(QStringLiteral("one"));
    wData.AddDataLog(QStringLiteral("two"));
    wData.AddDataLog(QStringLiteral("három"));
    const QByteArray wBefore = ReadBytes(wFile);

    wCase.Change(wFile);
    wData.AddDataLog(QStringLiteral("after"));
    EXPECT_EQ(ReadBytes(wFile), wBefore + "2024. 03. 15. 10:20:30 - after\r\n");
    // and it is the file lines go to from then on
    wData.AddDataLog(QStringLiteral("later"));
    // The second line shows that the log has taken the rewritten file as its own: nothing is
    // doubled or missing.
    EXPECT_EQ(ReadBytes(wFile), wBefore + "2024. 03. 15. 10:20:30 - after\r\n2024. 03. 15. 10:20:30 - later\r\n");
  }
}
