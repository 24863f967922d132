// bench-journal DAYS CARDS [FOLDER] [--open-once]: the card journal's size
// over DAYS simulated days of CARDS cards a day. Every card takes the
// journal steps of a card that goes its road without a hitch (as
// data/CardRoad.cpp makes them: submit, job made, sent, the scheduler's
// three job events, printed, reported, listed by the poll); every day the
// journal is opened and pruned as TdtmData::OpenJournal does it at a
// program start, and closed at the end of the day. With --open-once it is
// opened once, on the first day, and pruned at each day's first cycle as
// TdtmData::PruneJournal does it: a program that is never restarted.
//
// The journal stamps its rows with the wall clock (QDateTime's UTC now),
// which TClock does not reach: here the days pass by a wall clock shifted
// a day at a time, for this process only (clock_gettime and gettimeofday
// below stand in for the C library's). The journal's file goes into
// FOLDER (default: a scratch folder); on a tmpfs its syncs cost nothing
// and the size is the same.
//
// Prints key=value lines: the file's size in bytes at the end of the
// first year and of the run, the largest seen (the file alone, after each
// day; with its WAL, before each close), the rows kept and pruned, and
// every 30th day's size as journal_day_bytes=DAY:BYTES.

#include "data/CardJournal.h"
#include "data/dmData.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/PdfPrint.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/time.h>

namespace {

constexpr long cDaySecs = 24 * 60 * 60;
std::atomic<long> gShiftSecs{0};

}  // namespace

// The wall clock of this process, gShiftSecs ahead of the system's. Qt
// reads it through one of these two; the monotonic clocks stay as they are.
extern "C" int clock_gettime(clockid_t pClock, struct timespec* pTime) noexcept {
  using TReal = int (*)(clockid_t, struct timespec*);
  static const auto cReal = reinterpret_cast<TReal>(dlsym(RTLD_NEXT, "clock_gettime"));
  const int wResult = cReal(pClock, pTime);
  if (wResult == 0 && (pClock == CLOCK_REALTIME || pClock == CLOCK_REALTIME_COARSE))
    pTime->tv_sec += gShiftSecs.load();
  return wResult;
}

extern "C" int gettimeofday(struct timeval* __restrict pTime, void* __restrict pZone) noexcept {
  using TReal = int (*)(struct timeval*, void*);
  static const auto cReal = reinterpret_cast<TReal>(dlsym(RTLD_NEXT, "gettimeofday"));
  const int wResult = cReal(pTime, pZone);
  if (wResult == 0)
    pTime->tv_sec += gShiftSecs.load();
  return wResult;
}

namespace {

[[noreturn]] void Fail(const std::string& pText) {
  std::fprintf(stderr, "bench-journal: %s\n", pText.c_str());
  std::exit(1);
}

void Print(const char* pKey, double pValue) {
  std::printf("%s=%.0f\n", pKey, pValue);
}

qint64 SizeOf(const QString& pFile) {
  const QFileInfo wInfo(pFile);
  return wInfo.exists() ? wInfo.size() : 0;
}

// What the program does when it opens the journal (TdtmData::OpenJournal):
// the rows of cards done with for the keep period are pruned.
std::unique_ptr<TCardJournal> OpenAndPrune(const QString& pFile, long& pPruned) {
  auto wJournal = std::make_unique<TCardJournal>(pFile, int(TFileSystem::ProgramFileModes().File));
  pPruned += wJournal->Prune(QDateTime::currentDateTimeUtc().addDays(-TdtmData::JournalKeepDays));
  return wJournal;
}

// One card from the poll to its report, the journal's steps in the
// card's road's order.
void OneCard(TCardJournal& pJournal, long pId, int pJobId, const QDateTime& pEventsSince, int& pNextEvent) {
  const QString wId = QString::number(pId);
  const QString wPrinter = QStringLiteral("ZentavoCard");
  const QString wJobName = TPdfPrinter::JobName(QStringLiteral("temp_") + wId + QStringLiteral(".pdf"));
  // TCardRoad::Card, then BeginJob: what the journal knows of the card
  if (pJournal.Find(wId))
    Fail("card " + wId.toStdString() + " is in the journal already");
  pJournal.BeginSubmit(wId, wPrinter, QUuid::createUuid().toString(QUuid::WithoutBraces), wJobName);
  pJournal.SetJob(wId, pJobId);                   // JobMade
  pJournal.SetState(wId, TCardState::Submitted);  // JobSent
  // FollowJob: the scheduler's events, one pull each
  const TJobNote cNotes[] = {
      {pJobId, wJobName, 3, QStringLiteral("none"), false, true},
      {pJobId, wJobName, 5, QStringLiteral("job-printing"), true, false},
      {pJobId, wJobName, 9, QStringLiteral("job-completed-successfully"), false, false},
  };
  for (const TJobNote& wNote : cNotes)
    pJournal.ApplyJobEvents({wNote}, pEventsSince, ++pNextEvent);
  const std::optional<TCardEntry> wCard = pJournal.Find(wId);
  if (!wCard || wCard->JobState != 9)
    Fail("the job events did not reach card " + wId.toStdString());
  pJournal.SetState(wId, TCardState::Printed);   // Completed
  pJournal.SetState(wId, TCardState::Reported);  // Accepted
  pJournal.MarkListed({wId});                    // EndPoll
}

int Run(int pDays, int pCards, const QString& pFolder, bool pOpenOnce) {
  const QString wFile = pFolder + QStringLiteral("/Zentavo.db");
  long wPruned = 0;
  long wId = 10000000;
  int wJobId = 0;
  int wNextEvent = 0;
  qint64 wMax = 0;
  qint64 wMaxWithWal = 0;
  qint64 wYear = 0;
  size_t wYearRows = 0;
  std::unique_ptr<TCardJournal> wJournal;
  QDateTime wEventsSince;
  for (int wDay = 0; wDay < pDays; ++wDay) {
    gShiftSecs = long(wDay) * cDaySecs;
    if (wJournal) {
      wPruned += wJournal->Prune(QDateTime::currentDateTimeUtc().addDays(-TdtmData::JournalKeepDays));
    } else {
      wJournal = OpenAndPrune(wFile, wPruned);
      if (!wEventsSince.isValid()) {
        // the station's subscription to the job events, taken on the first day
        wEventsSince = QDateTime::currentDateTimeUtc();
        wJournal->SetMeta(QStringLiteral("events.subscription"), QStringLiteral("1"));
        wJournal->SetMeta(QStringLiteral("events.since"), wEventsSince.toString(Qt::ISODateWithMs));
      }
    }
    for (int i = 0; i < pCards; ++i)
      OneCard(*wJournal, ++wId, ++wJobId, wEventsSince, wNextEvent);
    wMaxWithWal = std::max(wMaxWithWal, SizeOf(wFile) + SizeOf(wFile + QStringLiteral("-wal")));
    const bool wLastDay = wDay + 1 == pDays;
    if (wDay + 1 == 365 || wLastDay) {
      const size_t wRows = wJournal->InStates({TCardState::Reported}).size();
      if (wDay + 1 == 365)
        wYearRows = wRows;
      if (wLastDay)
        Print("journal_end_rows", double(wRows));
    }
    if (!pOpenOnce || wLastDay)
      wJournal.reset();  // the day's end: the WAL goes into the file
    const qint64 wSize = SizeOf(wFile);
    wMax = std::max(wMax, wSize);
    if (wDay + 1 == 365)
      wYear = wSize;
    if ((wDay + 1) % 30 == 0 || wDay + 1 == 365 || wLastDay)
      std::printf("journal_day_bytes=%d:%lld\n", wDay + 1, static_cast<long long>(wSize));
  }
  Print("journal_days", pDays);
  Print("journal_cards_per_day", pCards);
  Print("journal_keep_days", TdtmData::JournalKeepDays);
  Print("journal_open_once", pOpenOnce);
  if (wYear > 0) {
    Print("journal_year_bytes", double(wYear));
    Print("journal_year_rows", double(wYearRows));
  }
  Print("journal_end_bytes", double(SizeOf(wFile)));
  Print("journal_max_bytes", double(wMax));
  Print("journal_max_with_wal_bytes", double(wMaxWithWal));
  Print("journal_pruned_rows", double(wPruned));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication wApp(argc, argv);
  QStringList wArgs = wApp.arguments().mid(1);
  const bool wOpenOnce = wArgs.removeAll(QStringLiteral("--open-once")) > 0;
  if (wArgs.size() < 2 || wArgs.size() > 3 || wArgs[0].toInt() < 1 || wArgs[1].toInt() < 1) {
    std::fputs("usage: bench-journal DAYS CARDS [FOLDER] [--open-once]\n", stderr);
    return 2;
  }
  std::optional<QTemporaryDir> wScratch;
  QString wFolder = wArgs.value(2);
  if (wFolder.isEmpty()) {
    wScratch.emplace();
    if (!wScratch->isValid())
      Fail("no scratch folder");
    wFolder = wScratch->path();
  }
  // The clock must move: a wall clock that stands still would prune nothing.
  const QDateTime wBefore = QDateTime::currentDateTimeUtc();
  gShiftSecs = cDaySecs;
  const qint64 wMoved = wBefore.secsTo(QDateTime::currentDateTimeUtc());
  gShiftSecs = 0;
  if (wMoved < cDaySecs || wMoved > cDaySecs + 60)
    Fail("the shifted wall clock does not reach QDateTime");
  try {
    return Run(wArgs[0].toInt(), wArgs[1].toInt(), wFolder, wOpenOnce);
  } catch (const std::exception& wError) {
    Fail(ExceptionMessage(wError).toStdString());
  }
}
