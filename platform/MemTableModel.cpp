/*
 * Turns a table's change notices into Qt's model signals and answers the views' queries straight
 * from the table. Cell values are not cached, but the row count is, because it must lag behind the
 * table until the matching begin call is made. The constructor subscribes to the table and the
 * destructor unsubscribes, so the table has to outlive the model.
 */
#include "platform/MemTableModel.h"

#include <QScopeGuard>

TMemTableModel::TMemTableModel(TMemTable& pTable, QObject* pParent)
    : QAbstractTableModel(pParent), FTable(pTable), FRows(pTable.Active() ? pTable.RecordCount() : 0) {
  FListener = FTable.Subscribe([this](TMemTable::TChange pChange, int pRow) { TableChanged(pChange, pRow); });
}

TMemTableModel::~TMemTableModel() {
  FTable.Unsubscribe(FListener);
}

void TMemTableModel::TableChanged(TMemTable::TChange pChange, int pRow) {
  // While rows come and go the views move their focus by themselves; the
  // table says where its current record is once the change is through.
  FApplying = pChange != TMemTable::TChange::CurrentMoved;
  // Clears the flag on every way out, also when a slot throws; left set, it would make
  // SetCurrentRow ignore the operator's picks.
  const auto wDone = qScopeGuard([this] { FApplying = false; });
  switch (pChange) {
    case TMemTable::TChange::Reset:
      beginResetModel();
      // The table has changed already, but Qt expects rowCount to give the old number until the
      // begin call returns, so the count moves between begin and end. An inactive table shows no
      // rows.
      FRows = FTable.Active() ? FTable.RecordCount() : 0;
      endResetModel();
      break;
    case TMemTable::TChange::Inserted:
      beginInsertRows({}, pRow, pRow);
      FRows = FTable.RecordCount();
      endInsertRows();
      break;
    case TMemTable::TChange::Removed:
      beginRemoveRows({}, pRow, pRow);
      FRows = FTable.RecordCount();
      endRemoveRows();
      break;
    case TMemTable::TChange::CurrentMoved: Q_EMIT CurrentRowChanged(pRow); break;
  }
}

int TMemTableModel::rowCount(const QModelIndex& pParent) const {
  return pParent.isValid() ? 0 : FRows;
}

int TMemTableModel::columnCount(const QModelIndex& pParent) const {
  return pParent.isValid() ? 0 : int(FTable.Fields().size()) + 1;
}

QVariant TMemTableModel::data(const QModelIndex& pIndex, int pRole) const {
  if (!pIndex.isValid() || pIndex.row() >= FRows || (pRole != Qt::DisplayRole && pRole != Qt::ToolTipRole))
    return {};
  if (pIndex.column() == 0)
    return FTable.RecIdAt(pIndex.row());
  // Column 1 shows field 0, because column 0 is taken by the RecId.
  return FTable.FieldAt(pIndex.row(), pIndex.column() - 1);
}

QVariant TMemTableModel::headerData(int pSection, Qt::Orientation pOrientation, int pRole) const {
  if (pOrientation != Qt::Horizontal || pRole != Qt::DisplayRole)
    return QAbstractTableModel::headerData(pSection, pOrientation, pRole);
  // A caption set through setHeaderData wins even when it is empty, as only the key's presence
  // counts.
  if (FCaptions.contains(pSection))
    return FCaptions.value(pSection);
  if (pSection == 0)
    return QStringLiteral("RecId");
  const TFieldDef& wField = FTable.Fields()[size_t(pSection - 1)];
  return wField.DisplayLabel.isEmpty() ? wField.Name : wField.DisplayLabel;
}

Qt::ItemFlags TMemTableModel::flags(const QModelIndex& pIndex) const {
  return pIndex.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

int TMemTableModel::ColumnOf(const QString& pField) const {
  for (size_t i = 0; i < FTable.Fields().size(); ++i)
    if (QString::compare(FTable.Fields()[i].Name, pField, Qt::CaseInsensitive) == 0)
      return int(i) + 1;
  return -1;
}

bool TMemTableModel::setHeaderData(int pSection, Qt::Orientation pOrientation, const QVariant& pValue, int pRole) {
  if (pOrientation != Qt::Horizontal || (pRole != Qt::EditRole && pRole != Qt::DisplayRole))
    return false;
  FCaptions.insert(pSection, pValue.toString());
  Q_EMIT headerDataChanged(pOrientation, pSection, pSection);
  return true;
}
