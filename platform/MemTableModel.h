#pragma once

#include "platform/MemTable.h"

#include <QAbstractTableModel>
#include <QMap>

// A read-only view of a TMemTable for grids: column 0 is the hidden RecId,
// then one column per field, headed by its display label (or its name).
// The table's current record is the grid's focused row; a grid tells the
// table when the operator picks another row.
class TMemTableModel : public QAbstractTableModel {
  Q_OBJECT

public:
  explicit TMemTableModel(TMemTable& pTable, QObject* pParent = nullptr);
  ~TMemTableModel() override;

  int rowCount(const QModelIndex& pParent = {}) const override;
  int columnCount(const QModelIndex& pParent = {}) const override;
  QVariant data(const QModelIndex& pIndex, int pRole = Qt::DisplayRole) const override;
  QVariant headerData(int pSection, Qt::Orientation pOrientation, int pRole = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& pIndex) const override;
  // A grid may give a column a caption of its own.
  bool setHeaderData(int pSection, Qt::Orientation pOrientation, const QVariant& pValue,
                     int pRole = Qt::EditRole) override;

  TMemTable& Table() const { return FTable; }
  int ColumnOf(const QString& pField) const;
  // A grid's pick; ignored while the grid only reacts to a change of the table.
  void SetCurrentRow(int pRow) {
    if (!FApplying)
      FTable.SetCurrentRow(pRow);
  }

Q_SIGNALS:
  void CurrentRowChanged(int pRow);

private:
  void TableChanged(TMemTable::TChange pChange, int pRow);

  TMemTable& FTable;
  int FListener;
  int FRows;  // what the views were last told
  bool FApplying = false;
  QMap<int, QString> FCaptions;
};
