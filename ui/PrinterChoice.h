#pragma once

#include "platform/PrinterInfo.h"
#include "platform/Printers.h"
#include "ui/PrinterSetup.h"

#include <QDialog>

#include <utility>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QTreeWidget;

// The printer setup dialog of the station: the scheduler's queues, the
// card's paper, orientation and sides, and the driver's own options. It
// chooses; nothing is printed, so it asks for no copies or pages.
class TPrinterChoiceDialog : public TPrinterSetupDialog {
public:
  bool Execute(QWidget* pOwner) override;
};

// The window of TPrinterChoiceDialog. It opens on pPreset's queue with
// pPreset's settings (the other queues with their own defaults).
class TfrmPrinterChoice : public QDialog {
  Q_OBJECT

public:
  TfrmPrinterChoice(const TCurrentPrinter* pPreset, QWidget* pParent = nullptr);

  // The queue picked in the list; empty when none.
  QString PickedName() const;
  // Gives the printer the settings made here: paper, orientation, the
  // driver's resolution and paper source, and the other options as job
  // options together with the sides.
  void ApplyTo(TCurrentPrinter& pPrinter) const;

  QTabWidget* pgcBeallitasok;
  QTreeWidget* grdNyomtatok;
  QGroupBox* grbKartya;
  QComboBox* cmbPapir;
  QComboBox* cmbTajolas;
  QComboBox* cmbOldalak;
  QScrollArea* scrTulajdonsagok;
  QLabel* lblHiba;
  QPushButton* btnKivalasztas;
  QPushButton* btnMegse;

private:
  // The list from the scheduler, the preset's queue (else the default,
  // else the first) current.
  void FillQueues();
  void grdNyomtatokChanged();
  // The card group and the properties page for pQueue, its defaults
  // first, then what pPreset holds when it is that queue.
  void LoadQueue(const QString& pQueue);
  void BuildOptions(const TQueueCapabilities& pCaps);
  void ApplyPreset();
  void OrderTabs();

  struct TOptionBox {
    QString Name;
    QComboBox* Box;
  };
  std::vector<TOptionBox> FOptionBoxes;
  QString FPresetName;
  QString FPresetMedia;
  TPrinterOrientation FPresetOrientation = TPrinterOrientation::Portrait;
  TCurrentPrinter::TJobOptions FPresetOptions;
};
