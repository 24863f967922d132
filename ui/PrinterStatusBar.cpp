/*
 * Shows the followed printer's name, state and supply levels in a status bar. SetPrinter passes
 * the name to the watch, whose Changed signal brings a snapshot to ShowSnapshot, and that redraws
 * the labels and bars from it. FLevels keeps the bars from one snapshot to the next.
 */
#include "ui/PrinterStatusBar.h"

#include "platform/PrinterWatch.h"

#include <QLabel>
#include <QProgressBar>

TPrinterStatusBar::TPrinterStatusBar(QWidget* pParent) : QStatusBar(pParent), FWatch(new TPrinterWatch(this)) {
  setObjectName(QStringLiteral("stbNyomtato"));
  setSizeGripEnabled(false);
  lblNyomtatoNev = new QLabel(this);
  lblNyomtatoNev->setObjectName(QStringLiteral("lblNyomtatoNev"));
  QFont wBold = lblNyomtatoNev->font();
  wBold.setBold(true);
  lblNyomtatoNev->setFont(wBold);
  lblNyomtatoAllapot = new QLabel(this);
  lblNyomtatoAllapot->setObjectName(QStringLiteral("lblNyomtatoAllapot"));
  addWidget(lblNyomtatoNev);
  addWidget(lblNyomtatoAllapot, 1);
  connect(FWatch, &TPrinterWatch::Changed, this, &TPrinterStatusBar::ShowSnapshot);
  // Draws the watch's present snapshot, so the labels are filled before the first signal arrives.
  ShowSnapshot(FWatch->Snapshot());
}

void TPrinterStatusBar::SetPrinter(const QString& pPrinterName) {
  FWatch->SetPrinter(pPrinterName);
  // The name at once; the state once the scheduler has answered.
  if (pPrinterName != FWatch->Snapshot().Printer) {
    lblNyomtatoNev->setText(pPrinterName);
    lblNyomtatoNev->setVisible(!pPrinterName.isEmpty());
    lblNyomtatoAllapot->setText(pPrinterName.isEmpty() ? QStringLiteral("Nincs nyomtató kiválasztva") : QString());
  }
}

void TPrinterStatusBar::ShowSnapshot(const TPrinterSnapshot& pSnapshot) {
  lblNyomtatoNev->setText(pSnapshot.Printer);
  lblNyomtatoNev->setVisible(!pSnapshot.Printer.isEmpty());
  lblNyomtatoAllapot->setText(pSnapshot.Text());
  // Trouble in red: a stopped printer prints no card.
  const bool wTrouble = pSnapshot.Stopped() || pSnapshot.State == TPrinterSnapshot::TState::Unreachable;
  lblNyomtatoAllapot->setStyleSheet(wTrouble ? QStringLiteral("color: #b00000;") : QString());

  // Markers without a level get no bar. The pointers lead into pSnapshot and are good only during
  // this call.
  std::vector<const TPrinterMarker*> wShown;
  for (const TPrinterMarker& wMarker : pSnapshot.Markers)
    if (wMarker.HasLevel())
      wShown.push_back(&wMarker);
  // The bars are fitted to the count, not rebuilt: going from four supplies to two deletes the
  // last two, and the others are relabelled below.
  while (FLevels.size() > wShown.size()) {
    delete FLevels.back();
    FLevels.pop_back();
  }
  while (FLevels.size() < wShown.size()) {
    auto* wBar = new QProgressBar(this);
    wBar->setObjectName(QStringLiteral("prgKellek%1").arg(FLevels.size() + 1));
    wBar->setRange(0, 100);
    wBar->setFixedSize(140, 14);
    wBar->setAlignment(Qt::AlignCenter);
    addPermanentWidget(wBar);
    FLevels.push_back(wBar);
  }
  for (size_t i = 0; i < wShown.size(); ++i) {
    QProgressBar* wBar = FLevels[i];
    wBar->setValue(wShown[i]->Level);
    // QProgressBar puts the percentage in place of %p: "Black" at level 40 reads "Black 40%".
    wBar->setFormat(wShown[i]->Name + QStringLiteral(" %p%"));
    wBar->setToolTip(wShown[i]->Name);
    wBar->show();
  }
}
