#include "soak/SoakChecks.h"

#include "data/CardJournal.h"
#include "data/dmData.h"
#include "platform/TextLines.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

namespace {

// Least-squares slope of pValues over their index.
double Slope(const std::vector<double>& pValues) {
  const double wN = double(pValues.size());
  if (wN < 2)
    return 0;
  const double wMeanX = (wN - 1) / 2;
  double wMeanY = 0;
  for (double wValue : pValues)
    wMeanY += wValue / wN;
  double wXY = 0, wXX = 0;
  for (size_t i = 0; i < pValues.size(); ++i) {
    wXY += (double(i) - wMeanX) * (pValues[i] - wMeanY);
    wXX += (double(i) - wMeanX) * (double(i) - wMeanX);
  }
  return wXY / wXX;
}

}  // namespace

const char* BlindName(TBlindKind pKind) {
  switch (pKind) {
    case TBlindKind::Forget: return "jobs forgotten";
    case TBlindKind::Restart: return "scheduler restarted";
    case TBlindKind::NoHistory: return "no job history";
  }
  return "?";
}

void CheckEnvFault(TEnvFault pFault, bool pActed, const QStringList& pLines, TCount& pCounts, QStringList& pProblems) {
  const auto wCount = [&pLines](const QString& pText, bool pPrefix = false) {
    return int(std::count_if(pLines.begin(), pLines.end(),
                             [&](const QString& l) { return pPrefix ? l.startsWith(pText) : l == pText; }));
  };
  static const QRegularExpression cPrintedRe(QStringLiteral(" azonosítójú csatolmány ki lett nyomtatva$"));
  static const QRegularExpression cNotPrintedRe(QStringLiteral(" azonosítójú csatolmány nyomtatása nem sikerült$"));
  static const QRegularExpression cTimedOutRe(
      QStringLiteral(" azonosítójú csatolmány nyomtatása \\d+ másodperc alatt nem fejeződött be"));
  // Cards the cycle fetched and printed; a job of an earlier cycle that the
  // cycle found finished, or a report sent again, is none of them.
  int wPrinted = 0;
  for (const QString& wLine : pLines.filter(cPrintedRe)) {
    const QString wId = wLine.mid(2, wLine.indexOf(QStringLiteral(" azonosítójú")) - 2);
    wPrinted += pLines.contains(QStringLiteral("Nyomtatandó fájl letöltése (") + wId + u')') ? 1 : 0;
  }
  const int wNotPrinted = int(pLines.filter(cNotPrintedRe).size());
  const int wDownloads = wCount(QStringLiteral("Fájl mentve"));
  const int wTimedOut = int(pLines.filter(cTimedOutRe).size());
  const int wJobEnded = int(pLines.filter(QStringLiteral("nyomtatási feladat nem készült el")).size());
  const int wFailedBefore = int(pProblems.size());
  switch (pFault) {
    case TEnvFault::None:
    case TEnvFault::LogReadOnly:    // checked at the end, in the file
    case TEnvFault::StopRequested:  // checked at the end: every card once
    case TEnvFault::HistoryOff:     // checked over the run: an uncertain card only where its end was lost
      return;
    case TEnvFault::CupsdStopped:
    case TEnvFault::PrinterDeleted:
    case TEnvFault::JobHeld: {
      // A printer that cannot take a card gets none: nothing is fetched.
      const QString wWhy = pFault == TEnvFault::CupsdStopped ? QStringLiteral("Nyomtatási sor lekérés hiba")
                           : pFault == TEnvFault::JobHeld
                               ? QStringLiteral("A nyomtató nem áll készen")
                               : QStringLiteral("<") + cQueue + QStringLiteral("> Nyomtató megnyitás hiba:");
      if (wNotPrinted > 0)
        pCounts.Exercised++;
      if (wPrinted > 0 || wDownloads > 0 || wNotPrinted > 1 || wCount(wWhy, true) != wNotPrinted)
        pProblems << QStringLiteral("%1 printed, %2 fetched, %3 not printed, %4 lines \"%5\"")
                         .arg(wPrinted)
                         .arg(wDownloads)
                         .arg(wNotPrinted)
                         .arg(wCount(wWhy, true))
                         .arg(wWhy);
      break;
    }
    case TEnvFault::PrinterDisabled:
      // The first card goes to the printer and waits there until the job
      // time-out; nothing else is fetched or printed.
      if (wDownloads > 0)
        pCounts.Exercised++;
      if (wPrinted > 0 || wDownloads > 1 || (wDownloads == 1 && wTimedOut + wNotPrinted != 1))
        pProblems << QStringLiteral("disabled printer: %1 printed, %2 fetched, %3 timed out")
                         .arg(wPrinted)
                         .arg(wDownloads)
                         .arg(wTimedOut);
      break;
    case TEnvFault::TempUnwritable: {
      const int wCannot = wCount(QStringLiteral("Hibás adat! Hiba: Cannot create file"), true);
      if (wCannot > 0)
        pCounts.Exercised++;
      if (wDownloads > 0)
        pProblems << QStringLiteral("a file was saved into the unwritable temp folder");
      break;
    }
    case TEnvFault::JobCancelled:
      // The cancelled card is not reported; it is printed again later.
      if (wJobEnded > 1 || (wJobEnded == 1 && wNotPrinted < 1))
        pProblems
            << QStringLiteral("cancelled job: %1 ended-job lines, %2 not printed").arg(wJobEnded).arg(wNotPrinted);
      break;
    case TEnvFault::PrinterStoppedMidJob:
      // The job survives: it is neither lost nor given up.
      if (wJobEnded > 0 || wTimedOut > 0)
        pProblems << QStringLiteral("a job lost or given up: %1 ended, %2 timed out").arg(wJobEnded).arg(wTimedOut);
      break;
    case TEnvFault::CupsdRestartedMidJob: {
      // The job either goes on, or (when the scheduler no longer runs it) is
      // cancelled and its card printed again later: never left hanging.
      const int wNotRun = int(pLines.filter(QStringLiteral("nem indítja el a feladatot")).size());
      if (wTimedOut > 0 || wJobEnded != wNotRun)
        pProblems << QStringLiteral("a job given up: %1 ended (%2 not run again), %3 timed out")
                         .arg(wJobEnded)
                         .arg(wNotRun)
                         .arg(wTimedOut);
      break;
    }
    case TEnvFault::ForgetMidJob: {
      // A job the scheduler lost is no proof that its card never came out:
      // the card waits for a decision, it is neither printed again on that
      // ground nor given up to the time-out.
      const int wUncertain = int(pLines.filter(QStringLiteral("sorsa nem állapítható meg")).size());
      if (pActed && (wJobEnded > 0 || wTimedOut > 0))
        pProblems << QStringLiteral(
                         "a forgotten job taken for one that never printed: %1 ended, %2 timed out, %3 "
                         "uncertain")
                         .arg(wJobEnded)
                         .arg(wTimedOut)
                         .arg(wUncertain);
      break;
    }
    case TEnvFault::JobMoved:
      // The moved job prints on the other queue: its card is printed in the
      // cycle, neither failed nor given up.
      if (pActed && (wPrinted < 1 || wJobEnded > 0 || wTimedOut > 0))
        pProblems << QStringLiteral("moved job: %1 printed, %2 ended, %3 timed out")
                         .arg(wPrinted)
                         .arg(wJobEnded)
                         .arg(wTimedOut);
      break;
  }
  if (int(pProblems.size()) > wFailedBefore)
    pCounts.Failed++;
}

qsizetype CheckLogFiles(QFile& pEmitted, const QStringList& pLogFiles, QStringList& pProblems) {
  qsizetype wFileLines = 0;
  pEmitted.flush();
  pEmitted.seek(0);
  std::optional<TTextLines> wFile;
  int wFileNo = -1;
  qsizetype wAt = 0;
  bool wMissing = false;
  while (!pEmitted.atEnd()) {
    const QString wRecord = QString::fromUtf8(pEmitted.readLine()).chopped(1);
    const qsizetype wTab = wRecord.indexOf(u'\t');
    const int wNo = wRecord.left(wTab).toInt();
    const QString wLine = wRecord.mid(wTab + 1);
    if (wNo != wFileNo) {
      wFileNo = wNo;
      wFile.emplace();
      wFile->LoadFromFile(pLogFiles.value(wNo));
      wFileLines += wFile->Count();
      wAt = 0;
      wMissing = false;
    }
    while (!wMissing && wAt < wFile->Count() && (*wFile)[wAt] != wLine)
      ++wAt;
    if (!wMissing && wAt == wFile->Count()) {
      pProblems << QStringLiteral("log line missing from %1: %2").arg(pLogFiles.value(wNo), wLine);
      wMissing = true;  // one report per file
    }
    ++wAt;
  }
  return wFileLines;
}

// Growth per cycle after warm-up: least-squares slopes over the second half
// of the run, of what the allocator has handed out at the end of each day.
// By design the station keeps the day's log lines in memory; each day-end
// sample holds one day's worth, so they drop out. What still grows by
// design is taken off: the cards the in-process simulator holds, with the
// records of each card (the simulator's and the soak's own). A leak of
// 4 kB per cycle must fail.
QStringList JudgeGrowth(const std::vector<TSample>& pSamples, int pDayCycles, const std::vector<TOpenFd>& pFdsAtEnd,
                        int pSimPort) {
  QStringList wProblems;
  constexpr int cJudgedFrom = 100;
  constexpr double cBoundBytesPerCycle = 2048;
  constexpr double cRecordsPerCard = 512;
  const auto wByDesign = [](const TSample& pSample) {
    return double(pSample.CardBytes) + cRecordsPerCard * pSample.Cards;
  };
  if (pSamples.empty())
    return wProblems;
  const size_t wHalf = pSamples.size() / 2;
  std::vector<const TSample*> wDays;  // day ends in the second half
  std::vector<double> wBeyond, wRss;
  for (size_t i = wHalf; i < pSamples.size(); ++i)
    if (pSamples[i].DayEnd) {
      wDays.push_back(&pSamples[i]);
      wBeyond.push_back(double(pSamples[i].HeapBytes) - wByDesign(pSamples[i]));
      wRss.push_back(double(pSamples[i].RssKb));
    }
  const double wDayCycles = pDayCycles;
  const double wSlope = Slope(wBeyond) / wDayCycles;
  // The station's descriptors besides its connections to the service.
  const auto wOthers = [](const TSample& pSample) { return pSample.StationFds - pSample.ServiceConnections; };
  const TSample& wMiddle = pSamples[wHalf];
  const TSample& wLast = pSamples.back();
  int wMostStation = 0, wMostOthers = 0, wMostConnections = 0;
  for (size_t i = wHalf; i < pSamples.size(); ++i) {
    wMostStation = std::max(wMostStation, pSamples[i].StationFds);
    wMostOthers = std::max(wMostOthers, wOthers(pSamples[i]));
  }
  for (const TSample& wSample : pSamples)
    wMostConnections = std::max(wMostConnections, wSample.ServiceConnections);

  if (wDays.size() >= 2) {
    const TSample& wFirst = *wDays.front();
    const TSample& wEnd = *wDays.back();
    std::printf(
        "memory allocated at the end of a day (every %d cycles): %lld kB after cycle %d, %lld kB after "
        "cycle %d; of the growth, %lld kB by design (the cards the simulator holds)\n",
        pDayCycles, static_cast<long long>(wFirst.HeapBytes / 1024), wFirst.Cycle,
        static_cast<long long>(wEnd.HeapBytes / 1024), wEnd.Cycle,
        static_cast<long long>((wByDesign(wEnd) - wByDesign(wFirst)) / 1024));
    std::printf(
        "growth beyond that: %.0f bytes per cycle (least-squares slope over the %zu day ends from cycle %d "
        "on; bound %.0f)\n",
        wSlope, wDays.size(), wFirst.Cycle, cBoundBytesPerCycle);
    std::printf(
        "resident memory: %ld kB after cycle %d, %ld kB after cycle %d (%.1f kB per cycle, not judged: it "
        "moves by the heap's pages)\n",
        wFirst.RssKb, wFirst.Cycle, wEnd.RssKb, wEnd.Cycle, Slope(wRss) / wDayCycles);
  }
  std::printf(
      "open file descriptors of the station: %d after cycle %d, %d at the end, at most %d since; at most %d "
      "connection(s) to the service (the simulator's own sockets left out)\n",
      wMiddle.StationFds, wMiddle.Cycle, wLast.StationFds, wMostStation, wMostConnections);
  std::printf("descriptors open at the end:\n");
  for (const TOpenFd& wFd : pFdsAtEnd)
    std::printf("  %3d %s%s\n", wFd.Fd, qPrintable(wFd.Name), wFd.LocalPort == pSimPort ? "  (the simulator's)" : "");
  if (int(pSamples.size()) < cJudgedFrom || wDays.size() < 2) {
    std::printf("(growth is judged from %d cycles on)\n", cJudgedFrom);
    return wProblems;
  }
  if (wSlope > cBoundBytesPerCycle)
    wProblems << QStringLiteral("memory grows by %1 bytes per cycle beyond the cards").arg(wSlope, 0, 'f', 0);
  // One connection to the service may stay open (kept alive); the station's
  // other descriptors must not grow.
  if (wMostOthers > wOthers(wMiddle))
    wProblems << QStringLiteral("open file descriptors besides the service connection grew from %1 to %2")
                     .arg(wOthers(wMiddle))
                     .arg(wMostOthers);
  if (wMostConnections > 1)
    wProblems << QStringLiteral("%1 connections to the service open at once").arg(wMostConnections);
  return wProblems;
}

TSoakChecks::TSoakChecks(const std::unique_ptr<TdtmData>& pData, const TPrintServiceSim& pSim, QString pTempFolder)
    : FData(pData), FSim(pSim), FTempFolder(std::move(pTempFolder)) {}

// Only a failed download may leave its file behind; every other card's
// file is gone by the end of the cycle.
void TSoakChecks::CheckTemp(const QStringList& pLines, QStringList& pProblems) {
  static const QRegularExpression cFailed(QStringLiteral("^A (.*) azonosítójú csatolmány letöltése nem sikerült$"));
  std::set<QString> wFailed;
  for (const QString& wLine : pLines)
    if (const QRegularExpressionMatch wMatch = cFailed.match(wLine); wMatch.hasMatch())
      wFailed.insert(wMatch.captured(1));
  QDir wTemp(FTempFolder);
  for (const QString& wName : wTemp.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    static const QRegularExpression cTemp(QStringLiteral("^temp_(.*?)(\\.[^.]*)?$"));
    const QString wId = cTemp.match(wName).captured(1);
    if (wFailed.count(wId)) {
      ++FLeftBehind;  // as it must be; a later download replaces it
    } else {
      pProblems << QStringLiteral("temp file left behind: ") + wName;
      wTemp.remove(wName);
    }
  }
}

// A card is uncertain only where the scheduler truly could not tell its
// job's end: the job was in flight (from the moment it was begun to the
// moment the card became uncertain) while the scheduler lost its jobs, was
// restarted, or kept no finished job.
void TSoakChecks::CheckUncertain(const std::vector<TBlind>& pBlinds, QStringList& pProblems) {
  TCardJournal* wJournal = FData->Journal();
  if (!wJournal)
    return;
  for (const TCardEntry& wCard : wJournal->InStates({TCardState::Uncertain})) {
    if (!FUncertainSeen.insert(wCard.AttachId + u' ' + wCard.SentAt.toString(Qt::ISODateWithMs)).second)
      continue;
    std::optional<TBlindKind> wWhy;
    for (const TBlind& wBlind : pBlinds)
      if (wBlind.From <= wCard.ChangedAt && (!wBlind.To.isValid() || wBlind.To >= wCard.SentAt) &&
          (!wWhy || int(wBlind.Kind) < int(*wWhy)))
        wWhy = wBlind.Kind;
    if (wWhy) {
      FUncertainBy[*wWhy]++;
      continue;
    }
    ++FUncertainUnexplained;
    pProblems << QStringLiteral(
                     "card %1 uncertain (job %2, begun %3, uncertain since %4: %5), but the scheduler "
                     "neither lost, restarted nor forgot anything meanwhile")
                     .arg(wCard.AttachId)
                     .arg(wCard.JobId)
                     .arg(wCard.SentAt.toString(Qt::ISODateWithMs), wCard.ChangedAt.toString(Qt::ISODateWithMs),
                          wCard.LastError);
  }
}

// What the journal holds as reported, the service must have accepted: a
// report the station counts that the service never took is a card the
// service lists again without anybody knowing.
void TSoakChecks::CheckReports(const std::vector<TSimFaultRecord>& pFaults, QStringList& pProblems) {
  static const QByteArray cController = "/api/print-controller/";
  static const QByteArray cPrinted = "/printed";
  for (const TSimFaultRecord& wFault : pFaults)
    if (wFault.Fault == TSimFault::Garbage && wFault.Method == "POST" && wFault.Path.startsWith(cController) &&
        wFault.Path.endsWith(cPrinted))
      FGarbageReports.insert(QString::fromUtf8(
          wFault.Path.mid(cController.size(), wFault.Path.size() - cController.size() - cPrinted.size())));
  TCardJournal* wJournal = FData->Journal();
  if (!wJournal)
    return;
  // A card closed on a refusal is one the service no longer waits for.
  for (const TCardEntry& wCard : wJournal->InStates({TCardState::Closed}))
    if (!FSim.IsPrinted(wCard.AttachId) && FClosedWaiting.insert(wCard.AttachId).second)
      pProblems << QStringLiteral("card %1 closed on a refused report, but the service still waits for it")
                       .arg(wCard.AttachId);
  for (const TCardEntry& wCard : wJournal->InStates({TCardState::Reported})) {
    if (FSim.IsPrinted(wCard.AttachId))
      continue;
    if (FGarbageReports.count(wCard.AttachId)) {
      FTakenOnGarbage.insert(wCard.AttachId);
      continue;
    }
    if (FReportedUnaccepted.insert(wCard.AttachId).second)
      pProblems << QStringLiteral("card %1 reported in the journal, but the service never accepted its report")
                       .arg(wCard.AttachId);
  }
}

TSoakChecks::TCardTally TSoakChecks::CheckCards(const QStringList& pCardIds, const std::map<QString, int>& pJobs,
                                                const QStringList& pLogFiles, const std::map<QString, int>& pViewLines,
                                                QStringList& pProblems) const {
  // The lines that say a card came out, as the days' files hold them: the
  // files are what the operator reads, and a line tried while the file was
  // read-only reaches it later, without ever reaching the view. The
  // operator's decision that a card came out says so too.
  static const QRegularExpression cPrintedLine(QStringLiteral("^A (.*) azonosítójú csatolmány ki lett nyomtatva$"));
  static const QRegularExpression cDecidedLine(
      QStringLiteral("^A\\(z\\) (.*) azonosítójú csatolmány a kezelő döntése szerint ki lett nyomtatva;"));
  std::map<QString, int> wPrintLines, wDecidedLines;
  for (const QString& wLogFile : pLogFiles) {
    TTextLines wFile;
    wFile.LoadFromFile(wLogFile);
    for (qsizetype i = 0; i < wFile.Count(); ++i) {
      const QString wText = wFile[i].mid(wFile[i].indexOf(QStringLiteral(" - ")) + 3);
      if (const QRegularExpressionMatch wMatch = cPrintedLine.match(wText); wMatch.hasMatch())
        wPrintLines[wMatch.captured(1)]++;
      else if (const QRegularExpressionMatch wDecided = cDecidedLine.match(wText); wDecided.hasMatch())
        wDecidedLines[wDecided.captured(1)]++;
    }
  }

  int wPrintedCards = 0, wReprinted = 0, wWaiting = 0, wJobCount = 0, wPrintLineCount = 0, wWithoutJob = 0;
  int wViewLineCount = 0, wDecidedLineCount = 0;
  for (const auto& [wId, wCount] : pJobs)
    wJobCount += wCount;
  for (const auto& [wId, wCount] : wPrintLines)
    wPrintLineCount += wCount;
  for (const auto& [wId, wCount] : pViewLines)
    wViewLineCount += wCount;
  for (const auto& [wId, wCount] : wDecidedLines)
    wDecidedLineCount += wCount;
  for (const QString& wId : pCardIds) {
    const int pJobsOfCard = pJobs.count(wId) ? pJobs.at(wId) : 0;
    const int wLinesOfCard =
        (wPrintLines.count(wId) ? wPrintLines.at(wId) : 0) + (wDecidedLines.count(wId) ? wDecidedLines.at(wId) : 0);
    if (FSim.IsPrinted(wId)) {
      ++wPrintedCards;
      if (pJobsOfCard == 0) {
        ++wWithoutJob;
        pProblems << QStringLiteral("card %1 marked printed at the service, but no job reached the printer").arg(wId);
      }
    } else {
      ++wWaiting;
    }
    if (pJobsOfCard != wLinesOfCard)
      pProblems << QStringLiteral("card %1: %2 \"ki lett nyomtatva\" lines in the log files, %3 jobs")
                       .arg(wId)
                       .arg(wLinesOfCard)
                       .arg(pJobsOfCard);
    if (pJobsOfCard > 1)
      ++wReprinted;
  }
  for (const auto& [wId, wCount] : pJobs)
    if (!pCardIds.contains(wId))
      pProblems << QStringLiteral("a job for card %1, which this station does not print").arg(wId);
  if (wWaiting > 0)
    pProblems << QStringLiteral("%1 cards still not printed after the faults stopped").arg(wWaiting);
  if (wReprinted > 0)
    pProblems << QStringLiteral("%1 cards printed more than once").arg(wReprinted);
  return {wPrintedCards,   wReprinted,  wWaiting,       wJobCount,
          wPrintLineCount, wWithoutJob, wViewLineCount, wDecidedLineCount};
}

// Once everything went through, the journal holds every card of this
// station as reported (or closed, where the service refused a report again
// after it had taken one), and nothing in between.
int TSoakChecks::CheckJournalRows(const QStringList& pCardIds, QStringList& pProblems) const {
  int wWrongRows = 0;
  if (TCardJournal* wJournal = FData->Journal()) {
    for (const QString& wId : pCardIds) {
      const std::optional<TCardEntry> wEntry = wJournal->Find(wId);
      if (!wEntry ||
          (wEntry->State != TCardState::Reported && (wEntry->State != TCardState::Closed || !FSim.IsPrinted(wId)))) {
        ++wWrongRows;
        pProblems << QStringLiteral("card %1: the journal says %2, the service %3")
                         .arg(wId, wEntry ? TCardJournal::StateName(wEntry->State) : QStringLiteral("nothing"),
                              FSim.IsPrinted(wId) ? QStringLiteral("printed") : QStringLiteral("waiting"));
      }
    }
    for (const TCardEntry& wEntry :
         wJournal->InStates({TCardState::Submitting, TCardState::Submitted, TCardState::Printed, TCardState::Waiting}))
      if (!pCardIds.contains(wEntry.AttachId)) {
        ++wWrongRows;
        pProblems
            << QStringLiteral("a journal row for card %1, which this station does not print").arg(wEntry.AttachId);
      }
  } else {
    pProblems << QStringLiteral("the journal is closed at the end");
  }
  return wWrongRows;
}
