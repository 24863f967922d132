#include "ui/Decisions.h"

#include "data/CardRoad.h"
#include "data/dmData.h"
#include "platform/RegionalFormats.h"
#include "ui/Application.h"
#include "ui/FormFont.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

std::vector<TCardEntry> TfrmDecisions::WaitingCards(TdtmData& pData) {
  std::vector<TCardEntry> wWaiting;
  try {
    if (!pData.ViewJournal())
      return wWaiting;
    for (TCardEntry& wCard : pData.ViewJournal()->InStates({TCardState::Uncertain}))
      // A card decided during a cycle stays uncertain until the next cycle
      // takes the decision; the operator is done with it already.
      if (wCard.Decision == TCardDecision::None)
        wWaiting.push_back(std::move(wCard));
  } catch (const std::exception&) {
    // A journal that cannot be read says so at the next cycle.
    wWaiting.clear();
  }
  return wWaiting;
}

TfrmDecisions::TfrmDecisions(TdtmData& pData, QWidget* pParent)
    : QDialog(pParent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), FData(pData) {
  setObjectName(QStringLiteral("frmDecisions"));
  setWindowTitle(QStringLiteral("Döntésre váró kártyák"));
  setFont(FormFont({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")}, 8));
  resize(720, 260);

  grdCards = new QTableWidget(0, ColumnCount, this);
  grdCards->setObjectName(QStringLiteral("grdCards"));
  grdCards->setAccessibleName(windowTitle());
  grdCards->setHorizontalHeaderLabels(
      {QStringLiteral("Azonosító"), QStringLiteral("Mióta"), QStringLiteral("Nyomtató"), QStringLiteral("Feladat")});
  grdCards->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grdCards->setSelectionBehavior(QAbstractItemView::SelectRows);
  grdCards->setSelectionMode(QAbstractItemView::SingleSelection);
  // Tab leaves the list for the buttons instead of walking its cells.
  grdCards->setTabKeyNavigation(false);
  grdCards->setWordWrap(false);
  grdCards->verticalHeader()->hide();
  grdCards->verticalHeader()->setDefaultSectionSize(grdCards->fontMetrics().height() + 6);
  grdCards->horizontalHeader()->setSectionsMovable(false);
  grdCards->horizontalHeader()->setSectionsClickable(false);
  grdCards->horizontalHeader()->setHighlightSections(false);
  grdCards->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  grdCards->horizontalHeader()->setStretchLastSection(true);
  grdCards->setColumnWidth(ColumnId, 110);
  grdCards->setColumnWidth(ColumnTime, 150);
  grdCards->setColumnWidth(ColumnPrinter, 120);
  // The selected card stays marked while a button has the focus.
  QPalette wPalette = grdCards->palette();
  for (QPalette::ColorRole wRole : {QPalette::Highlight, QPalette::HighlightedText})
    wPalette.setColor(QPalette::Inactive, wRole, wPalette.color(QPalette::Active, wRole));
  grdCards->setPalette(wPalette);

  const auto wButton = [this](const QString& pName, const QString& pCaption, const QString& pDescription) {
    auto* wResult = new QPushButton(pCaption, this);
    wResult->setObjectName(pName);
    wResult->setAccessibleName(pCaption);
    if (!pDescription.isEmpty()) {
      wResult->setAccessibleDescription(pDescription);
      wResult->setToolTip(pDescription);
    }
    wResult->setMinimumWidth(121);
    return wResult;
  };
  btnKinyomtatva = wButton(QStringLiteral("btnKinyomtatva"), QStringLiteral("Kinyomtatva"),
                           QStringLiteral("A kártya kijött a nyomtatóból: nyomtatottként lesz megjelölve"));
  btnUjranyomtatas = wButton(
      QStringLiteral("btnUjranyomtatas"), QStringLiteral("Újranyomtatás"),
      QStringLiteral("A kártya nem jött ki a nyomtatóból: a következő figyelés újra kinyomtatja, ha a szolgáltatás "
                     "listázza"));
  btnBezaras = wButton(QStringLiteral("btnBezaras"), QStringLiteral("Bezárás"), QString());
  // Enter in the list closes the dialog; a decision is only ever taken by
  // its own button (Enter or Space on it, or a click).
  btnBezaras->setDefault(true);

  auto* wButtons = new QHBoxLayout;
  wButtons->addWidget(btnKinyomtatva);
  wButtons->addWidget(btnUjranyomtatas);
  wButtons->addStretch(1);
  wButtons->addWidget(btnBezaras);
  auto* wLayout = new QVBoxLayout(this);
  wLayout->addWidget(grdCards, 1);
  wLayout->addLayout(wButtons);

  setTabOrder(grdCards, btnKinyomtatva);
  setTabOrder(btnKinyomtatva, btnUjranyomtatas);
  setTabOrder(btnUjranyomtatas, btnBezaras);

  connect(btnKinyomtatva, &QPushButton::clicked, this,
          [this] { TApplication::Guarded([this] { btnKinyomtatvaClick(); }); });
  connect(btnUjranyomtatas, &QPushButton::clicked, this,
          [this] { TApplication::Guarded([this] { btnUjranyomtatasClick(); }); });
  connect(btnBezaras, &QPushButton::clicked, this, &QDialog::reject);
  connect(grdCards->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &TfrmDecisions::grdCardsSelectionChanged);

  Reload();
  grdCards->setFocus();
  if (pParent)
    move(pParent->geometry().center() - rect().center());
}

QString TfrmDecisions::SelectedId() const {
  const QList<QTableWidgetItem*> wSelected = grdCards->selectedItems();
  for (const QTableWidgetItem* wItem : wSelected)
    if (wItem->column() == ColumnId)
      return wItem->text();
  return QString();
}

int TfrmDecisions::CardCount() const {
  return grdCards->rowCount();
}

void TfrmDecisions::Reload() {
  const QString wSelected = SelectedId();
  const int wSelectedRow = grdCards->currentRow();
  const std::vector<TCardEntry> wCards = WaitingCards(FData);
  if (wCards.empty()) {
    grdCards->setRowCount(0);
    grdCardsSelectionChanged();
    // Nothing left to decide.
    if (isVisible())
      accept();
    return;
  }

  const TRegionalFormats& wFormats = TRegionalFormats::Current();
  grdCards->setRowCount(int(wCards.size()));
  int wRow = -1;
  for (int i = 0; i < int(wCards.size()); ++i) {
    const TCardEntry& wCard = wCards[size_t(i)];
    const QString wTexts[ColumnCount] = {wCard.AttachId, wFormats.FormatDateTime(wCard.ChangedAt.toLocalTime()),
                                         wCard.Printer, TCardJournal::JobWords(wCard)};
    for (int c = 0; c < ColumnCount; ++c) {
      auto* wItem = new QTableWidgetItem(wTexts[c]);
      wItem->setToolTip(wTexts[c]);
      grdCards->setItem(i, c, wItem);
    }
    if (wCard.AttachId == wSelected)
      wRow = i;
  }
  // The card selected before, else the one now in its place (the next after
  // a decided one), else the first.
  if (wRow < 0)
    wRow = std::clamp(wSelectedRow, 0, grdCards->rowCount() - 1);
  grdCards->setCurrentCell(wRow, ColumnId, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  grdCardsSelectionChanged();
}

void TfrmDecisions::grdCardsSelectionChanged() {
  const bool wSelected = !SelectedId().isEmpty();
  btnKinyomtatva->setEnabled(wSelected);
  btnUjranyomtatas->setEnabled(wSelected);
}

void TfrmDecisions::btnKinyomtatvaClick() {
  Decide(TCardDecision::Printed);
}

void TfrmDecisions::btnUjranyomtatasClick() {
  Decide(TCardDecision::Reprint);
}

void TfrmDecisions::Decide(TCardDecision pDecision) {
  const QString wId = SelectedId();
  if (wId.isEmpty() || !FData.ViewJournal()) {
    Reload();
    return;
  }
  // Whatever comes of it, the list and the window's count show the journal
  // as it is afterwards.
  const auto wAfter = qScopeGuard([this] {
    Q_EMIT CardsChanged();
    Reload();
  });
  // false: no longer uncertain (decided and taken meanwhile, say from the
  // station's command line); the list shows it gone.
  DecideCard(FData, wId, pDecision);
}

bool TfrmDecisions::DecideCard(TdtmData& pData, const QString& pAttachId, TCardDecision pDecision) {
  if (!pData.ViewJournal() || !pData.ViewJournal()->Decide(pAttachId, pDecision))
    return false;
  // Before monitoring ever started the card's road is not there yet: it
  // comes with the journal, as when monitoring starts.
  if (!pData.InCycle() && (pData.Journal() || pData.OpenJournal()))
    pData.Road().TakeDecisions();
  return true;
}
