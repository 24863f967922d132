// TdtmData: the queue check and the card printing.

#include "data/dmData.h"

#include "platform/Exceptions.h"
#include "platform/Printers.h"

#include <QFileInfo>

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

bool TdtmData::DoPrint(const QString& pTempFilename) {
  bool wResult = false;
  if (!CheckPrinterSpooler())
    return false;
  try {
    TDocumentReset wReset(gtPDFDocument1);
    gtPDFDocument1.LoadFromFile(pTempFilename);
    if (!gtPDFDocument1.Loaded()) {
      AddDataLog(QStringLiteral("A %1 fájl betöltése sikertelen").arg(pTempFilename));
    } else {
      // Exact name; without a match the current printer keeps the job.
      const int wIndex = TPrinters::IndexOf(PrinterName, Qt::CaseSensitive);
      if (wIndex >= 0)
        TPrinters::SetPrinterIndex(wIndex);
      QString wJobName = gtPDFDocument1.Title();
      if (wJobName.isEmpty())
        wJobName = QFileInfo(pTempFilename).fileName();
      gtPDFPrinter1.Print(gtPDFDocument1, TPrinters::Current(), wJobName);
      wResult = true;
    }
  } catch (const std::exception& wError) {
    AddDataLog(QStringLiteral("Hiba nyomtatás közben! Hiba: ") + ExceptionMessage(wError));
  }
  return wResult;
}
