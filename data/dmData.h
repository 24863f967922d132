#pragma once

#include "platform/PdfPrint.h"
#include "platform/Spooler.h"
#include "platform/TextLines.h"

#include <QString>

#include <functional>

class TdtmData;
using TNotifyEvent = std::function<void(TdtmData* pSender)>;

// The data module: the activity log and, around it, the session with the
// print service, the user tables and the card printing. It never touches a
// widget, so it runs headless.
class TdtmData {
public:
  TdtmData();
  ~TdtmData();
  TdtmData(const TdtmData&) = delete;
  TdtmData& operator=(const TdtmData&) = delete;

  // --- activity log ---
  // Writes the stamped line to the day's file and hands the stamped line back.
  void AddLog(QString& pSzoveg);
  // Logs a copy of the text and tells the subscriber.
  void AddDataLog(QString pSzoveg);
  const QString& DataLogSzoveg() const { return FDataLogSzoveg; }
  const TNotifyEvent& OnDataLog() const { return FOnDataLog; }
  void SetOnDataLog(TNotifyEvent pHandler) { FOnDataLog = std::move(pHandler); }
  // Full path of the current day's log file; empty until the first line.
  QString FLogFileName;

  // --- card printing ---
  // The chosen card printer's name as the installed-printer list writes
  // it; empty when none is chosen.
  QString PrinterName;
  // True when the printer can be opened and its queue read and holds no
  // job with a name; every failure is logged.
  bool CheckPrinterSpooler();
  // Prints the PDF on the printer named PrinterName (else the platform's
  // current printer) once its queue is empty. True once CUPS has accepted
  // the whole job; the file is released on every path.
  bool DoPrint(const QString& pTempFilename);
  TPdfDocument gtPDFDocument1;
  TPdfPrinter gtPDFPrinter1;

private:
  void DoDataLog(const QString& pLine);
  // --- card printing ---
  std::vector<TSpoolJob> GetSpoolerJobs(QString sPrinterName, bool& pResult);

  TTextLines FLog;
  QString FDataLogSzoveg;
  TNotifyEvent FOnDataLog;
};

// The program's one data module, set while it exists.
extern TdtmData* dtmData;
