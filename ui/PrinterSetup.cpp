// The printer setup dialog: Qt's print dialog on the CUPS printers.
#include "ui/PrinterSetup.h"

#include "platform/Printers.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPageLayout>
#include <QPrintDialog>
#include <QPrintEngine>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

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

// Every option the dialog set, as Qt would send them with its own job:
// the CUPS options of its pages (the driver's own, colour model, job
// options) and the sides of its duplex choice.
TCurrentPrinter::TJobOptions JobOptions(QPrinter& pPrinter) {
  TCurrentPrinter::TJobOptions wResult;
  const QStringList wOptions = pPrinter.printEngine()->property(cCupsOptions).toStringList();
  for (qsizetype i = 0; i + 1 < wOptions.size(); i += 2)
    wResult.emplace_back(wOptions[i], wOptions[i + 1]);
  const bool wLandscape = pPrinter.pageLayout().orientation() == QPageLayout::Landscape;
  QString wSides;
  switch (pPrinter.duplex()) {
    case QPrinter::DuplexNone: wSides = QStringLiteral("one-sided"); break;
    case QPrinter::DuplexAuto:
      wSides = wLandscape ? QStringLiteral("two-sided-short-edge") : QStringLiteral("two-sided-long-edge");
      break;
    case QPrinter::DuplexLongSide: wSides = QStringLiteral("two-sided-long-edge"); break;
    case QPrinter::DuplexShortSide: wSides = QStringLiteral("two-sided-short-edge"); break;
  }
  wResult.emplace_back(QStringLiteral("sides"), wSides);
  return wResult;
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
  // It chooses the printer; nothing is printed.
  if (auto* wButtons = wDialog.findChild<QDialogButtonBox*>())
    if (QPushButton* wOk = wButtons->button(QDialogButtonBox::Ok))
      wOk->setText(QStringLiteral("Kiválasztás"));
  if (wDialog.exec() != QDialog::Accepted)
    return false;

  FPickedName = wPrinter.printerName();
  const int wPicked = TPrinters::IndexOf(FPickedName, Qt::CaseSensitive);
  if (wPicked < 0)
    return true;
  TPrinters::SetPrinterIndex(wPicked);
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
    wCurrent.SetResolution(wDpi.captured(1).toInt(),
                           wDpi.captured(2).isEmpty() ? wDpi.captured(1).toInt() : wDpi.captured(2).toInt());
  const QString wSource = CupsOption(wPrinter, QStringLiteral("InputSlot"));
  if (!wSource.isEmpty())
    wCurrent.SetPaperSource(wSource.toLower());
  wCurrent.SetJobOptions(JobOptions(wPrinter));
  return true;
}
