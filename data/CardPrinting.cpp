#include "data/CardPrinting.h"

#include "data/ActivityLog.h"
#include "data/CardRoad.h"
#include "platform/Database.h"
#include "platform/Exceptions.h"
#include "platform/Printers.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QUuid>

namespace {

// CUPS's texts end in a full stop; the log line wants them bare.
QString TrimMessage(QString pText) {
  while (!pText.isEmpty() && (pText.back().unicode() <= 32 || pText.back() == u'.'))
    pText.chop(1);
  return pText;
}

}  // namespace

std::vector<TSpoolJob> TCardPrinting::GetSpoolerJobs(QString sPrinterName, bool& pResult) {
  TSpooler wSpooler;
  pResult = wSpooler.Open(sPrinterName);
  if (!pResult) {
    FLog.AddDataLog(QStringLiteral("<") + sPrinterName + QStringLiteral("> Nyomtató megnyitás hiba:") +
                    TrimMessage(wSpooler.ErrorText()));
    return {};
  }
  std::vector<TSpoolJob> wQueue;
  pResult = wSpooler.ReadJobs(wQueue);
  wSpooler.Close();
  if (!pResult) {
    FLog.AddDataLog(QStringLiteral("Nyomtatási sor lekérés hiba"));
    return {};
  }
  // CUPS gives every job a name, so a job without one is a job whose name
  // the scheduler keeps private: it stands in the queue all the same.
  return wQueue;
}

bool TCardPrinting::CheckPrinterSpooler() {
  bool wResult = false;
  const std::vector<TSpoolJob> aJobs = GetSpoolerJobs(PrinterName, wResult);
  if (wResult && !aJobs.empty()) {
    wResult = false;
    FLog.AddDataLog(QStringLiteral("A nyomtató nem áll készen"));
  }
  return wResult;
}

TPrintOutcome TCardPrinting::DoPrint(const QString& pTempFilename, const QString& pDocAttachId, TCardRoad* pRoad) {
  TPrintOutcome wOutcome;
  if (!CheckPrinterSpooler()) {
    wOutcome.QueueBusy = true;
    wOutcome.Error = QStringLiteral("the printer's queue is not empty");
    return wOutcome;
  }
  // A card's job is recorded on its road step by step, so that after a
  // crash the job can be found again (by its mark) and is never sent twice.
  TCardRoad* wRoad = pDocAttachId.isEmpty() ? nullptr : pRoad;
  try {
    const auto wReset = qScopeGuard([this] { gtPDFDocument1.Reset(); });
    gtPDFDocument1.LoadFromFile(pTempFilename);
    if (!gtPDFDocument1.Loaded()) {
      wOutcome.Error = QStringLiteral("A %1 fájl betöltése sikertelen").arg(pTempFilename);
      FLog.AddDataLog(wOutcome.Error);
    } else {
      // Exact name; without a match the current printer keeps the job.
      const int wIndex = TPrinters::IndexOf(PrinterName, Qt::CaseSensitive);
      if (wIndex >= 0)
        TPrinters::SetPrinterIndex(wIndex);
      QString wJobName = gtPDFDocument1.Title();
      if (wJobName.isEmpty())
        wJobName = QFileInfo(pTempFilename).fileName();
      const TCurrentPrinter& wPrinter = TPrinters::Current();
      wOutcome.Printer = wPrinter.Name();
      const QString wMark = wRoad ? QUuid::createUuid().toString(QUuid::WithoutBraces) : QString();
      TPdfPrinter::TJobHooks wHooks;
      if (wRoad)
        wHooks.Creating = [&] {
          wRoad->BeginJob(pDocAttachId, wPrinter.Name(), wMark, TPdfPrinter::JobName(wJobName));
        };
      wHooks.Created = [&](int pJobId) {
        wOutcome.JobId = pJobId;
        if (wRoad)
          wRoad->JobMade(pDocAttachId, pJobId);
      };
      wOutcome.JobId = gtPDFPrinter1.Print(gtPDFDocument1, wPrinter, wJobName, wMark, wHooks);
      if (wRoad)
        wRoad->JobSent(pDocAttachId);
      wOutcome.Sent = true;
    }
  } catch (const EDatabaseError&) {
    // Not a printing error: the cycle stops printing without its journal.
    throw;
  } catch (const std::exception& wError) {
    wOutcome.Error = ExceptionMessage(wError);
    FLog.AddDataLog(QStringLiteral("Hiba nyomtatás közben! Hiba: ") + wOutcome.Error);
  }
  return wOutcome;
}
