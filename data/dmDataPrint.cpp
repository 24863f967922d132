// TdtmData: the queue check and the card printing.

#include "data/dmData.h"

#include "data/CardJournal.h"
#include "platform/Database.h"
#include "platform/Exceptions.h"
#include "platform/Printers.h"

#include <QFileInfo>
#include <QUuid>

namespace {

// CUPS's texts end in a full stop; the log line wants them bare.
QString TrimMessage(QString pText) {
  while (!pText.isEmpty() && (pText.back().unicode() <= 32 || pText.back() == u'.'))
    pText.chop(1);
  return pText;
}

// Resets the document however the print ends, so the file is released
// before the caller deletes it.
class TDocumentReset {
public:
  explicit TDocumentReset(TPdfDocument& pDocument) : FDocument(pDocument) {}
  ~TDocumentReset() { FDocument.Reset(); }
  TDocumentReset(const TDocumentReset&) = delete;
  TDocumentReset& operator=(const TDocumentReset&) = delete;

private:
  TPdfDocument& FDocument;
};

}  // namespace

std::vector<TSpoolJob> TdtmData::GetSpoolerJobs(QString sPrinterName, bool& pResult) {
  TSpooler wSpooler;
  pResult = wSpooler.Open(sPrinterName);
  if (!pResult) {
    AddDataLog(QStringLiteral("<") + sPrinterName + QStringLiteral("> Nyomtató megnyitás hiba:") +
               TrimMessage(wSpooler.ErrorText()));
    return {};
  }
  std::vector<TSpoolJob> wQueue;
  pResult = wSpooler.ReadJobs(wQueue);
  wSpooler.Close();
  if (!pResult) {
    AddDataLog(QStringLiteral("Nyomtatási sor lekérés hiba"));
    return {};
  }
  // CUPS gives every job a name, so a job without one is a job whose name
  // the scheduler keeps private: it stands in the queue all the same.
  return wQueue;
}

bool TdtmData::CheckPrinterSpooler() {
  bool wResult = false;
  const std::vector<TSpoolJob> aJobs = GetSpoolerJobs(PrinterName, wResult);
  if (wResult && !aJobs.empty()) {
    wResult = false;
    AddDataLog(QStringLiteral("A nyomtató nem áll készen"));
  }
  return wResult;
}

bool TdtmData::DoPrint(const QString& pTempFilename, const QString& pDocAttachId) {
  bool wResult = false;
  FLastPrintError.clear();
  FLastPrintQueueBusy = false;
  FLastJobId = 0;
  FLastJobPrinter.clear();
  if (!CheckPrinterSpooler()) {
    FLastPrintQueueBusy = true;
    FLastPrintError = QStringLiteral("the printer's queue is not empty");
    return false;
  }
  // A card's job is recorded in the journal step by step, so that after a
  // crash the job can be found again (by its mark) and is never sent twice.
  TCardJournal* wJournal = pDocAttachId.isEmpty() ? nullptr : FJournal.get();
  try {
    TDocumentReset wReset(gtPDFDocument1);
    gtPDFDocument1.LoadFromFile(pTempFilename);
    if (!gtPDFDocument1.Loaded()) {
      FLastPrintError = QStringLiteral("A %1 fájl betöltése sikertelen").arg(pTempFilename);
      AddDataLog(FLastPrintError);
    } else {
      // Exact name; without a match the current printer keeps the job.
      const int wIndex = TPrinters::IndexOf(PrinterName, Qt::CaseSensitive);
      if (wIndex >= 0)
        TPrinters::SetPrinterIndex(wIndex);
      QString wJobName = gtPDFDocument1.Title();
      if (wJobName.isEmpty())
        wJobName = QFileInfo(pTempFilename).fileName();
      const TCurrentPrinter& wPrinter = TPrinters::Current();
      FLastJobPrinter = wPrinter.Name();
      QString wMark;
      if (wJournal) {
        wMark = QUuid::createUuid().toString(QUuid::WithoutBraces);
        wJournal->BeginSubmit(pDocAttachId, wPrinter.Name(), wMark);
      }
      FLastJobId = gtPDFPrinter1.Print(gtPDFDocument1, wPrinter, wJobName, wMark, [&](int pJobId) {
        FLastJobId = pJobId;
        if (wJournal)
          wJournal->SetJob(pDocAttachId, pJobId);
      });
      if (wJournal)
        wJournal->SetState(pDocAttachId, TCardState::Submitted);
      wResult = true;
    }
  } catch (const EDatabaseError&) {
    // Not a printing error: the cycle stops printing without its journal.
    throw;
  } catch (const std::exception& wError) {
    FLastPrintError = ExceptionMessage(wError);
    AddDataLog(QStringLiteral("Hiba nyomtatás közben! Hiba: ") + FLastPrintError);
  }
  return wResult;
}
