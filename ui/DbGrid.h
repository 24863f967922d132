#pragma once

#include <QTableView>

class TMemTable;
class TMemTableModel;

// A read-only grid over a TMemTable: whole-row selection, the table's
// current record as the focused row (both ways), only the FULLNAME column
// visible. The focused row stays marked when the grid loses the focus.
class TDbGrid : public QTableView {
  Q_OBJECT

public:
  TDbGrid(TMemTable& pTable, const QString& pCaption, QWidget* pParent);
  TMemTableModel* Model() const { return FModel; }

private:
  void ShowCurrent(int pRow);
  TMemTableModel* FModel;
};
