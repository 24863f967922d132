#include "ui/DbGrid.h"

#include "platform/MemTableModel.h"

#include <QHeaderView>

TDbGrid::TDbGrid(TMemTable& pTable, const QString& pCaption, QWidget* pParent)
    : QTableView(pParent), FModel(new TMemTableModel(pTable, this)) {
  setModel(FModel);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSortingEnabled(false);
  setWordWrap(false);
  verticalHeader()->hide();
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  horizontalHeader()->setSectionsMovable(false);
  horizontalHeader()->setSectionsClickable(false);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  horizontalHeader()->setStretchLastSection(false);
  setColumnHidden(0, true);  // RecId
  setColumnHidden(FModel->ColumnOf(QStringLiteral("USERNAME")), true);
  const int wFullName = FModel->ColumnOf(QStringLiteral("FULLNAME"));
  setColumnWidth(wFullName, 350);
  FModel->setHeaderData(wFullName, Qt::Horizontal, pCaption);

  QPalette wPalette = palette();
  for (QPalette::ColorRole wRole : {QPalette::Highlight, QPalette::HighlightedText})
    wPalette.setColor(QPalette::Inactive, wRole, wPalette.color(QPalette::Active, wRole));
  setPalette(wPalette);

  connect(FModel, &TMemTableModel::CurrentRowChanged, this, &TDbGrid::ShowCurrent);
  connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& pCurrent) {
    if (pCurrent.isValid())
      FModel->SetCurrentRow(pCurrent.row());
  });
  connect(FModel, &QAbstractItemModel::modelReset, this, [this] { ShowCurrent(FModel->Table().CurrentRow()); });
  ShowCurrent(pTable.CurrentRow());
}

void TDbGrid::ShowCurrent(int pRow) {
  if (pRow < 0 || pRow >= FModel->rowCount()) {
    return;
  }
  const QModelIndex wIndex = FModel->index(pRow, FModel->ColumnOf(QStringLiteral("FULLNAME")));
  selectionModel()->setCurrentIndex(wIndex, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  scrollTo(wIndex);
}
