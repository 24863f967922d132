#pragma once

#include "data/DataTypes.h"
#include "platform/PdfPrint.h"
#include "platform/Spooler.h"

#include <QString>

#include <vector>

class TActivityLog;
class TCardRoad;

// The card printer: the chosen queue, its check for an empty queue, and
// the printing of a card's PDF on it.
class TCardPrinting {
public:
  explicit TCardPrinting(TActivityLog& pLog) : FLog(pLog) {}

  // The chosen card printer's name as the installed-printer list writes
  // it; empty when none is chosen.
  QString PrinterName;
  // True when the printer can be opened and its queue read and holds no
  // job at all (a job whose name the scheduler keeps private counts too);
  // every failure is logged.
  bool CheckPrinterSpooler();
  // Prints the PDF on the printer named PrinterName (else the platform's
  // current printer) once its queue is empty. True once CUPS has accepted
  // the whole job; the file is released on every path. With a card's road
  // the job carries the card's mark and the road records it before the job
  // is made.
  TPrintOutcome DoPrint(const QString& pTempFilename, const QString& pDocAttachId, TCardRoad* pRoad);

  TPdfDocument gtPDFDocument1;
  TPdfPrinter gtPDFPrinter1;

private:
  std::vector<TSpoolJob> GetSpoolerJobs(QString sPrinterName, bool& pResult);

  TActivityLog& FLog;
};
