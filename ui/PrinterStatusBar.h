#pragma once

#include <QStatusBar>

#include <vector>

class QLabel;
class QProgressBar;
class TPrinterSnapshot;
class TPrinterWatch;

// The foot of the main window: the chosen printer, what it says of itself
// in the operator's words, and a level bar for each supply whose level
// its driver reports. It follows the printer through a TPrinterWatch of
// its own, which others may listen to as well.
class TPrinterStatusBar : public QStatusBar {
  Q_OBJECT

public:
  static constexpr int BarHeight = 22;

  explicit TPrinterStatusBar(QWidget* pParent = nullptr);

  // The printer to follow; empty: none chosen.
  void SetPrinter(const QString& pPrinterName);
  TPrinterWatch& Watch() { return *FWatch; }
  // The supplies' level bars, in the driver's order.
  const std::vector<QProgressBar*>& Levels() const { return FLevels; }

  QLabel* lblNyomtatoNev;
  QLabel* lblNyomtatoAllapot;

private:
  void ShowSnapshot(const TPrinterSnapshot& pSnapshot);

  TPrinterWatch* FWatch;
  std::vector<QProgressBar*> FLevels;
};
