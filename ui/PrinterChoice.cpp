/*
 * Lets the operator pick a print queue and its card settings, then writes them into the current
 * printer. The window copies the preset's values and fills the queue list; each change of the
 * current line runs LoadQueue, which sets the queue's defaults first and the preset over them when
 * the names match. FOptionBoxes ties an option's name to its combo box for ApplyPreset, OrderTabs
 * and ApplyTo, and is rebuilt together with the properties page. Execute has to switch the current
 * printer before it calls ApplyTo, which writes into whatever printer it is given.
 */
#include "ui/PrinterChoice.h"

#include "platform/Exceptions.h"
#include "ui/FormFont.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <map>

namespace {

// The order must match the header labels set in the constructor; the first and last names bound
// the loops over fonts and column widths.
enum TColumn { colNyomtato, colAllapot, colHely, colTipus };

const QString cOneSided = QStringLiteral("one-sided");

// The printer's own message follows the state word: a stopped queue with the message "Door open"
// reads "Leállítva: Door open".
QString StateText(const TPrinterQueue& pQueue) {
  QString wText;
  switch (pQueue.State) {
    case TQueueState::Idle: wText = QStringLiteral("Kész"); break;
    case TQueueState::Processing: wText = QStringLiteral("Nyomtat"); break;
    case TQueueState::Stopped: wText = QStringLiteral("Leállítva"); break;
  }
  if (!pQueue.StateMessage.isEmpty())
    wText += QStringLiteral(": ") + pQueue.StateMessage;
  return wText;
}

// The option that stands for the printer's resolution or its paper source,
// under the PPD's or the IPP name.
bool IsResolution(const QString& pName) {
  return pName == QLatin1String("Resolution") || pName == QLatin1String("printer-resolution");
}
bool IsPaperSource(const QString& pName) {
  return pName == QLatin1String("InputSlot") || pName == QLatin1String("media-source");
}

// A driverless printer has no driver to name its options: the standard
// ones are named here, the rest as CUPS localises them.
QString IppOptionText(const TDriverOption& pOption) {
  static const std::map<QString, QString> cNames = {
      {QStringLiteral("print-color-mode"), QStringLiteral("Színmód")},
      {QStringLiteral("print-quality"), QStringLiteral("Nyomtatási minőség")},
      {QStringLiteral("printer-resolution"), QStringLiteral("Felbontás")},
      {QStringLiteral("media-source"), QStringLiteral("Adagoló")},
      {QStringLiteral("media-type"), QStringLiteral("Kártya anyaga")},
      {QStringLiteral("output-bin"), QStringLiteral("Kimeneti tálca")},
  };
  const auto wName = cNames.find(pOption.Name);
  return wName == cNames.end() ? pOption.Text : wName->second;
}

// The key joins option and value, since a value has a meaning only within its option:
// "print-quality" with "4" is looked up as "print-quality=4" and gives "Normál", while
// "media-source=auto" is not in the table and keeps its own text. A resolution is worded from its
// numbers, so 600 by 600 gives "600 dpi" and 600 by 300 gives "600 × 300 dpi".
QString IppChoiceText(const QString& pOption, const TOptionChoice& pChoice) {
  static const std::map<QString, QString> cTexts = {
      {QStringLiteral("print-color-mode=auto"), QStringLiteral("Automatikus")},
      {QStringLiteral("print-color-mode=color"), QStringLiteral("Színes")},
      {QStringLiteral("print-color-mode=monochrome"), QStringLiteral("Fekete-fehér")},
      {QStringLiteral("print-color-mode=bi-level"), QStringLiteral("Kétszínű")},
      {QStringLiteral("print-quality=3"), QStringLiteral("Vázlat")},
      {QStringLiteral("print-quality=4"), QStringLiteral("Normál")},
      {QStringLiteral("print-quality=5"), QStringLiteral("Kiváló")},
  };
  const auto wText = cTexts.find(pOption + u'=' + pChoice.Value);
  if (wText != cTexts.end())
    return wText->second;
  int wX = 0, wY = 0;
  if (pOption == QLatin1String("printer-resolution") && TPrinterInfo::ParseResolution(pChoice.Value, wX, wY))
    return wX == wY ? QStringLiteral("%1 dpi").arg(wX) : QStringLiteral("%1 × %2 dpi").arg(wX).arg(wY);
  return pChoice.Text;
}

// Makes the first entry whose data equals pValue current. Without a match the selection stays as
// it was, so an unknown default or preset value leaves the entry already chosen.
void SelectData(QComboBox* pBox, const QString& pValue, Qt::CaseSensitivity pCase = Qt::CaseSensitive) {
  for (int i = 0; i < pBox->count(); ++i)
    if (pBox->itemData(i).toString().compare(pValue, pCase) == 0) {
      pBox->setCurrentIndex(i);
      return;
    }
}

QComboBox* NewCombo(const QString& pName, const QString& pAccessibleName, QWidget* pParent) {
  auto* wBox = new QComboBox(pParent);
  wBox->setObjectName(pName);
  wBox->setAccessibleName(pAccessibleName);
  return wBox;
}

}  // namespace

bool TPrinterChoiceDialog::Execute(QWidget* pOwner) {
  const TCurrentPrinter* wPreset = nullptr;
  if (TPrinters::PrinterIndex() >= 0)
    wPreset = &TPrinters::Current();
  TfrmPrinterChoice wForm(wPreset, pOwner);
  if (wForm.exec() != QDialog::Accepted)
    return false;

  // Stored before the lookup, so the caller learns the picked name even when the installed-printer
  // list does not hold it; the result is then still true, but no printer is switched or changed.
  FPickedName = wForm.PickedName();
  const int wPicked = TPrinters::IndexOf(FPickedName, Qt::CaseSensitive);
  if (wPicked < 0)
    return true;
  // The switch comes first: Current() must already be the picked printer, or the settings would
  // land on the previous one.
  TPrinters::SetPrinterIndex(wPicked);
  wForm.ApplyTo(TPrinters::Current());
  return true;
}

// Copies what it needs from pPreset and keeps no pointer to it. Without a preset FPresetName stays
// empty, so the listed queues open with their own defaults.
TfrmPrinterChoice::TfrmPrinterChoice(const TCurrentPrinter* pPreset, QWidget* pParent)
    : QDialog(pParent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("PrinterSetupDialog1"));
  setWindowTitle(QStringLiteral("Nyomtató választás"));
  setFont(FormFont({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")}, 8));
  resize(640, 440);
  if (pPreset) {
    FPresetName = pPreset->Name();
    if (pPreset->Paper())
      FPresetMedia = pPreset->Paper()->Media;
    FPresetOrientation = pPreset->Orientation();
    FPresetOptions = pPreset->JobOptions();
    // A printer the dialog has not set yet holds its defaults: its
    // resolution and tray are what the driver's own options start from.
    FPresetOptions.emplace(FPresetOptions.begin(), QStringLiteral("Resolution"),
                           QStringLiteral("%1x%2dpi").arg(pPreset->ResolutionX()).arg(pPreset->ResolutionY()));
    // Goes in front of the resolution, so the list reads tray, resolution, job options.
    // ApplyPreset takes it in that order and a later match wins: with 300x300dpi from the printer
    // and a job option Resolution=600dpi, the box ends on 600 dpi if it offers that.
    if (!pPreset->PaperSource().isEmpty())
      FPresetOptions.emplace(FPresetOptions.begin(), QStringLiteral("InputSlot"), pPreset->PaperSource());
  }

  pgcBeallitasok = new QTabWidget(this);
  pgcBeallitasok->setObjectName(QStringLiteral("pgcBeallitasok"));
  pgcBeallitasok->setAccessibleName(QStringLiteral("Beállítások"));
  pgcBeallitasok->tabBar()->setAccessibleName(QStringLiteral("Beállítások lapjai"));

  auto* wPrinterPage = new QWidget(pgcBeallitasok);
  wPrinterPage->setObjectName(QStringLiteral("tabNyomtato"));
  grdNyomtatok = new QTreeWidget(wPrinterPage);
  grdNyomtatok->setObjectName(QStringLiteral("grdNyomtatok"));
  grdNyomtatok->setAccessibleName(QStringLiteral("Nyomtatók"));
  grdNyomtatok->setHeaderLabels(
      {QStringLiteral("Nyomtató"), QStringLiteral("Állapot"), QStringLiteral("Hely"), QStringLiteral("Típus")});
  grdNyomtatok->setRootIsDecorated(false);
  grdNyomtatok->setAllColumnsShowFocus(true);
  grdNyomtatok->setSelectionMode(QAbstractItemView::SingleSelection);
  grdNyomtatok->header()->setSectionsMovable(false);

  grbKartya = new QGroupBox(QStringLiteral("Kártya"), wPrinterPage);
  grbKartya->setObjectName(QStringLiteral("grbKartya"));
  cmbPapir = NewCombo(QStringLiteral("cmbPapir"), QStringLiteral("Kártya mérete"), grbKartya);
  cmbTajolas = NewCombo(QStringLiteral("cmbTajolas"), QStringLiteral("Tájolás"), grbKartya);
  // Portrait must stay at index 0 and Landscape at 1: LoadQueue and ApplyPreset select by index,
  // while ApplyTo reads the orientation from the item data.
  cmbTajolas->addItem(QStringLiteral("Álló"), int(TPrinterOrientation::Portrait));
  cmbTajolas->addItem(QStringLiteral("Fekvő"), int(TPrinterOrientation::Landscape));
  cmbOldalak = NewCombo(QStringLiteral("cmbOldalak"), QStringLiteral("Kétoldalas nyomtatás"), grbKartya);
  auto* wCardLayout = new QFormLayout(grbKartya);
  auto wRow = [&](const QString& pText, QComboBox* pBox) {
    auto* wLabel = new QLabel(pText, grbKartya);
    wLabel->setBuddy(pBox);
    wCardLayout->addRow(wLabel, pBox);
  };
  wRow(QStringLiteral("&Méret:"), cmbPapir);
  wRow(QStringLiteral("&Tájolás:"), cmbTajolas);
  wRow(QStringLiteral("&Oldalak:"), cmbOldalak);

  auto* wPrinterLayout = new QVBoxLayout(wPrinterPage);
  wPrinterLayout->addWidget(grdNyomtatok, 1);
  wPrinterLayout->addWidget(grbKartya);
  pgcBeallitasok->addTab(wPrinterPage, QStringLiteral("Nyomtató"));

  scrTulajdonsagok = new QScrollArea(pgcBeallitasok);
  scrTulajdonsagok->setObjectName(QStringLiteral("scrTulajdonsagok"));
  scrTulajdonsagok->setAccessibleName(QStringLiteral("Tulajdonságok"));
  scrTulajdonsagok->setWidgetResizable(true);
  pgcBeallitasok->addTab(scrTulajdonsagok, QStringLiteral("Tulajdonságok"));

  lblHiba = new QLabel(this);
  lblHiba->setObjectName(QStringLiteral("lblHiba"));
  lblHiba->setWordWrap(true);
  lblHiba->hide();

  btnKivalasztas = new QPushButton(QStringLiteral("Kiválasztás"), this);
  btnKivalasztas->setObjectName(QStringLiteral("btnKivalasztas"));
  btnKivalasztas->setAccessibleName(QStringLiteral("Kiválasztás"));
  btnKivalasztas->setDefault(true);
  btnMegse = new QPushButton(QStringLiteral("Mégse"), this);
  btnMegse->setObjectName(QStringLiteral("btnMegse"));
  btnMegse->setAccessibleName(QStringLiteral("Mégse"));
  connect(btnKivalasztas, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnMegse, &QPushButton::clicked, this, &QDialog::reject);
  auto* wButtons = new QHBoxLayout;
  wButtons->addStretch(1);
  wButtons->addWidget(btnKivalasztas);
  wButtons->addWidget(btnMegse);

  auto* wLayout = new QVBoxLayout(this);
  wLayout->addWidget(pgcBeallitasok, 1);
  wLayout->addWidget(lblHiba);
  wLayout->addLayout(wButtons);

  // Comes after all the controls are made: it ends in LoadQueue, which touches the card boxes, the
  // error label, the scroll area and, through OrderTabs, both buttons.
  FillQueues();
  grdNyomtatok->setFocus();
}

void TfrmPrinterChoice::FillQueues() {
  QTreeWidgetItem* wPreselect = nullptr;
  QTreeWidgetItem* wDefault = nullptr;
  std::vector<TPrinterQueue> wQueues;
  try {
    wQueues = TPrinterInfo::Queues();
  } catch (const TException&) {
    // The dialog still opens, so the operator sees why there is nothing to choose.
    lblHiba->setText(QStringLiteral("A nyomtatók nem olvashatók: a nyomtatási rendszer nem válaszol."));
    lblHiba->show();
  }
  for (const TPrinterQueue& wQueue : wQueues) {
    auto* wItem = new QTreeWidgetItem(grdNyomtatok);
    wItem->setText(colNyomtato, wQueue.IsDefault ? wQueue.Name + QStringLiteral(" (alapértelmezett)") : wQueue.Name);
    // The shown text may carry the default mark, so the bare queue name is kept as data, and
    // PickedName reads that.
    wItem->setData(colNyomtato, Qt::UserRole, wQueue.Name);
    wItem->setText(colAllapot, StateText(wQueue));
    wItem->setText(colHely, wQueue.Location);
    wItem->setText(colTipus, wQueue.MakeAndModel);
    if (wQueue.IsDefault) {
      QFont wBold = wItem->font(colNyomtato);
      wBold.setBold(true);
      for (int i = colNyomtato; i <= colTipus; ++i)
        wItem->setFont(i, wBold);
      wDefault = wItem;
    }
    if (wQueue.Name == FPresetName)
      wPreselect = wItem;
  }
  for (int i = colNyomtato; i <= colTipus; ++i)
    grdNyomtatok->resizeColumnToContents(i);
  if (!wPreselect)
    wPreselect = wDefault ? wDefault : grdNyomtatok->topLevelItem(0);

  // Connected only after the list is filled, so that filling it loads no queue. Setting the
  // current item then fires the signal and loads that queue; with an empty list nothing would
  // fire, so the handler is called directly to put the controls in their empty state.
  connect(grdNyomtatok, &QTreeWidget::currentItemChanged, this, &TfrmPrinterChoice::grdNyomtatokChanged);
  if (wPreselect)
    grdNyomtatok->setCurrentItem(wPreselect);
  else
    grdNyomtatokChanged();
}

QString TfrmPrinterChoice::PickedName() const {
  const QTreeWidgetItem* wItem = grdNyomtatok->currentItem();
  return wItem ? wItem->data(colNyomtato, Qt::UserRole).toString() : QString();
}

void TfrmPrinterChoice::grdNyomtatokChanged() {
  LoadQueue(PickedName());
}

// Clears the controls, reads the queue's capabilities and refills them. When the read fails or no
// queue is given, wCaps has no papers and no options, so the same steps leave paper and
// orientation disabled and the properties page with its notice.
void TfrmPrinterChoice::LoadQueue(const QString& pQueue) {
  cmbPapir->clear();
  cmbOldalak->clear();
  cmbTajolas->setCurrentIndex(0);
  FOptionBoxes.clear();
  TQueueCapabilities wCaps;
  bool wRead = false;
  // Without a queue the list's own trouble, if any, stays said.
  if (!pQueue.isEmpty()) {
    lblHiba->hide();
    try {
      wCaps = TPrinterInfo::Capabilities(pQueue);
      wRead = true;
    } catch (const TException&) {
      // The queue may have gone or the scheduler stopped since the list was read.
      lblHiba->setText(QStringLiteral("A(z) %1 nyomtató beállításai nem olvashatók.").arg(pQueue));
      lblHiba->show();
    }
  }
  // Only a queue whose capabilities were read can be chosen, so an accepted window has a name to
  // give.
  btnKivalasztas->setEnabled(wRead);

  for (const TQueuePaper& wPaper : wCaps.Papers)
    cmbPapir->addItem(wPaper.Text, wPaper.Media);
  SelectData(cmbPapir, wCaps.DefaultMedia);
  cmbPapir->setEnabled(!wCaps.Papers.empty());
  cmbTajolas->setEnabled(!wCaps.Papers.empty());

  // Added first, so it becomes current, and it stays so when the queue's default sides match no
  // entry.
  cmbOldalak->addItem(QStringLiteral("Egyoldalas"), cOneSided);
  if (wCaps.TwoSided) {
    cmbOldalak->addItem(QStringLiteral("Kétoldalas, hosszú él"), QStringLiteral("two-sided-long-edge"));
    cmbOldalak->addItem(QStringLiteral("Kétoldalas, rövid él"), QStringLiteral("two-sided-short-edge"));
  }
  SelectData(cmbOldalak, wCaps.DefaultSides);
  cmbOldalak->setEnabled(wCaps.TwoSided);

  BuildOptions(wCaps);
  if (pQueue == FPresetName)
    ApplyPreset();
  OrderTabs();
}

// Builds a fresh page with a group box for each title and a labelled combo box for each option.
// The map finds a group's form again when its options are not adjacent; the boxes themselves stand
// in the order their groups first appear, not in the map's sorted order.
void TfrmPrinterChoice::BuildOptions(const TQueueCapabilities& pCaps) {
  auto* wPage = new QWidget;
  wPage->setObjectName(QStringLiteral("tabTulajdonsagok"));
  auto* wLayout = new QVBoxLayout(wPage);
  std::map<QString, QFormLayout*> wGroups;
  std::vector<QString> wOrder;
  for (const TDriverOption& wOption : pCaps.Options) {
    // Options outside any group of the driver's own go under a general one.
    const QString wTitle = wOption.Group.isEmpty() ? QStringLiteral("Általános") : wOption.Group;
    QFormLayout*& wForm = wGroups[wTitle];
    if (!wForm) {
      auto* wBox = new QGroupBox(wTitle, wPage);
      wForm = new QFormLayout(wBox);
      wLayout->addWidget(wBox);
    }
    const QString wText = pCaps.FromDriver ? wOption.Text : IppOptionText(wOption);
    QComboBox* wCombo = NewCombo(QStringLiteral("cmb") + wOption.Name, wText, wPage);
    // With no default reported, the box opens on an entry with an empty value. ApplyTo skips empty
    // values, so the option stays out of the job unless the operator picks something else.
    if (wOption.Default.isEmpty())
      wCombo->addItem(QStringLiteral("A nyomtató szerint"), QString());
    for (const TOptionChoice& wChoice : wOption.Choices)
      wCombo->addItem(pCaps.FromDriver ? wChoice.Text : IppChoiceText(wOption.Name, wChoice), wChoice.Value);
    SelectData(wCombo, wOption.Default);
    auto* wLabel = new QLabel(wText + u':', wPage);
    wLabel->setBuddy(wCombo);
    wForm->addRow(wLabel, wCombo);
    FOptionBoxes.push_back({wOption.Name, wCombo});
  }
  if (pCaps.Options.empty()) {
    auto* wNone = new QLabel(QStringLiteral("A nyomtató meghajtója nem kínál további beállítást."), wPage);
    wNone->setObjectName(QStringLiteral("lblNincsTulajdonsag"));
    wLayout->addWidget(wNone);
  }
  wLayout->addStretch(1);
  scrTulajdonsagok->setWidget(wPage);  // the earlier page goes with its controls
}

// Runs after the defaults are set and the option boxes are built, because it overrides the first
// and searches the second. A value the queue does not offer changes nothing.
void TfrmPrinterChoice::ApplyPreset() {
  if (!FPresetMedia.isEmpty())
    SelectData(cmbPapir, FPresetMedia);
  cmbTajolas->setCurrentIndex(FPresetOrientation == TPrinterOrientation::Landscape ? 1 : 0);
  for (const auto& [wName, wValue] : FPresetOptions) {
    if (wName == QLatin1String("sides")) {
      SelectData(cmbOldalak, wValue);
      continue;
    }
    // Each preset entry is tried on all the boxes, because a resolution or tray may be kept under
    // one of its names and offered under the other: "Resolution" also finds a box named
    // "printer-resolution".
    for (const TOptionBox& wOption : FOptionBoxes) {
      if (IsResolution(wOption.Name) && IsResolution(wName)) {
        // "300dpi" and "300x300dpi" are the same resolution
        int wX = 0, wY = 0;
        if (!TPrinterInfo::ParseResolution(wValue, wX, wY))
          continue;
        // Compares numbers, not text: a preset of "300x300dpi" selects the entry "300dpi", which
        // SelectData would miss.
        for (int i = 0; i < wOption.Box->count(); ++i) {
          int wBoxX = 0, wBoxY = 0;
          if (TPrinterInfo::ParseResolution(wOption.Box->itemData(i).toString(), wBoxX, wBoxY) && wBoxX == wX &&
              wBoxY == wY)
            wOption.Box->setCurrentIndex(i);
        }
      } else if (IsPaperSource(wOption.Name) && IsPaperSource(wName)) {
        // the printer keeps its tray in lower case
        SelectData(wOption.Box, wValue, Qt::CaseInsensitive);
      } else if (wOption.Name == wName) {
        SelectData(wOption.Box, wValue);
      }
    }
  }
}

// Repeated at each load because the option boxes are new each time. With two of them the chain has
// eight widgets, linked in seven pairs.
void TfrmPrinterChoice::OrderTabs() {
  std::vector<QWidget*> wChain = {grdNyomtatok, cmbPapir, cmbTajolas, cmbOldalak};
  for (const TOptionBox& wOption : FOptionBoxes)
    wChain.push_back(wOption.Box);
  wChain.push_back(btnKivalasztas);
  wChain.push_back(btnMegse);
  for (size_t i = 1; i < wChain.size(); ++i)
    setTabOrder(wChain[i - 1], wChain[i]);
}

void TfrmPrinterChoice::ApplyTo(TCurrentPrinter& pPrinter) const {
  if (pPrinter.HasPaper()) {
    // Empty when the box has no papers; the printer then keeps the paper it has.
    const QString wMedia = cmbPapir->currentData().toString();
    if (!wMedia.isEmpty())
      pPrinter.SetPaper(wMedia);
    pPrinter.SetOrientation(TPrinterOrientation(cmbTajolas->currentData().toInt()));
  }
  TCurrentPrinter::TJobOptions wOptions;
  for (const TOptionBox& wOption : FOptionBoxes) {
    const QString wValue = wOption.Box->currentData().toString();
    if (wValue.isEmpty())
      continue;
    int wX = 0, wY = 0;
    // The resolution is set on the printer and also sent as a job option; a value that does not
    // parse is only sent.
    if (IsResolution(wOption.Name) && TPrinterInfo::ParseResolution(wValue, wX, wY))
      pPrinter.SetResolution(wX, wY);
    // The source is set in lower case while the job option keeps the driver's spelling: "Tray1"
    // becomes the source "tray1" and travels as "Tray1".
    if (IsPaperSource(wOption.Name))
      pPrinter.SetPaperSource(wValue.toLower());
    // The driver's names travel as they are, its resolution and tray too,
    // as a job of the driver's own would carry them.
    wOptions.emplace_back(wOption.Name, wValue);
  }
  // The sides have a box of their own outside FOptionBoxes, so they are added after the loop;
  // ApplyPreset leads the "sides" entry back to that box.
  const QString wSides = cmbOldalak->currentData().toString();
  wOptions.emplace_back(QStringLiteral("sides"), wSides.isEmpty() ? cOneSided : wSides);
  pPrinter.SetJobOptions(std::move(wOptions));
}
