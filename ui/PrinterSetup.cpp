// The printer choice of the main window and the print setup dialog behind it.
#include "data/dmData.h"
#include "platform/IniFile.h"
#include "platform/Printers.h"
#include "ui/Main.h"
#include "ui/Forms.h"

#include <QLabel>
#include <QPageLayout>
#include <QPrintDialog>
#include <QPrintEngine>
#include <QPrinter>
#include <QPrinterInfo>
#include <QRegularExpression>

namespace {

// Qt keeps the CUPS options of the dialog's Properties page (Resolution,
// InputSlot, ...) under this print engine key as a name/value list.
const auto cCupsOptions = QPrintEngine::PrintEnginePropertyKey(0xfe00);

QString CupsOption(QPrinter& pPrinter, const QString& pName) {
  const QStringList wOptions = pPrinter.printEngine()->property(cCupsOptions).toStringList();
  for (qsizetype i = 0; i + 1 < wOptions.size(); i += 2)
    if (wOptions[i] == pName)
      return wOptions[i + 1];
  return QString();
}

}  // namespace

bool TQtPrinterSetupDialog::Execute(QWidget* pOwner) {
  QPrinter wPrinter(QPrinter::HighResolution);
  const int wIndex = TPrinters::PrinterIndex();
  if (wIndex >= 0) {
    const TCurrentPrinter& wCurrent = TPrinters::Current();
    wPrinter.setPrinterName(wCurrent.Name());
    if (wCurrent.HasPaper()) {
      const QSizeF wSize = wCurrent.PaperSizePt();
      const bool wLandscape = wCurrent.Orientation() == TPrinterOrientation::Landscape;
      wPrinter.setPageSize(QPageSize(wLandscape ? wSize.transposed() : wSize, QPageSize::Point));
      wPrinter.setPageOrientation(wLandscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    }
    wPrinter.setResolution(wCurrent.ResolutionX());
  }

  QPrintDialog wDialog(&wPrinter, pOwner);
  wDialog.setObjectName(QStringLiteral("PrinterSetupDialog1"));
  wDialog.setOptions(QAbstractPrintDialog::PrintShowPageSize);
  if (wDialog.exec() != QDialog::Accepted)
    return false;

  TPrinters::SetPrinterIndex(TPrinters::IndexOf(wPrinter.printerName(), Qt::CaseSensitive));
  TCurrentPrinter& wCurrent = TPrinters::Current();
  const QPageLayout wLayout = wPrinter.pageLayout();
  QSizeF wSize = wLayout.pageSize().size(QPageSize::Point);
  if (wCurrent.HasPaper()) {
    // Qt's portrait is the paper as the printer feeds it.
    wCurrent.SetPaperSize(wSize);
    wCurrent.SetOrientation(wLayout.orientation() == QPageLayout::Landscape ? TPrinterOrientation::Landscape
                                                                            : TPrinterOrientation::Portrait);
  }
  const QString wResolution = CupsOption(wPrinter, QStringLiteral("Resolution"));
  const QRegularExpressionMatch wDpi = QRegularExpression(QStringLiteral("^(\\d+)(?:x(\\d+))?dpi$")).match(wResolution);
  if (wDpi.hasMatch())
    wCurrent.SetResolution(wDpi.captured(1).toInt(), wDpi.captured(2).isEmpty() ? wDpi.captured(1).toInt()
                                                                               : wDpi.captured(2).toInt());
  const QString wSource = CupsOption(wPrinter, QStringLiteral("InputSlot"));
  if (!wSource.isEmpty())
    wCurrent.SetPaperSource(wSource.toLower());
  return true;
}

void TfrmMain::SetPrinter(const QString& pPrinterName) {
  const int i = TPrinters::IndexOf(pPrinterName, Qt::CaseInsensitive);
  if (i < 0) {
    lblPrinterName->setText(QStringLiteral("Nincs nyomtató kiválasztva"));
    dtmData->PrinterName.clear();
    FIniFile->WriteString(QStringLiteral("PRINTER"), QStringLiteral("PRINTERNAME"), QString());
    return;
  }
  TPrinters::SetPrinterIndex(i);
  const QString wName = TPrinters::Printers()[i];
  lblPrinterName->setText(wName);
  dtmData->PrinterName = wName;
  // the text as passed in, even when it differs from the list's in case only
  FIniFile->WriteString(QStringLiteral("PRINTER"), QStringLiteral("PRINTERNAME"), pPrinterName);
}

void TfrmMain::actPrinterselectExecute() {
  TPrinters::SetPrinterIndex(TPrinters::IndexOf(dtmData->PrinterName, Qt::CaseInsensitive));
  if (!PrinterSetupDialog1->Execute(this))
    return;
  const QString wName = TPrinters::Printers().value(TPrinters::PrinterIndex());
  SetPrinter(wName);
  AddLog(QStringLiteral("Nyomtató beállítása: ") + wName);
}

void TfrmMain::actPrinterselectUpdate() {
  actPrinterselect->SetEnabled(!actFigyeles->Checked());
}
