#pragma once

#include <QCollator>
#include <QSortFilterProxyModel>
#include <QStringList>
#include <QTableView>

#include <unordered_map>
#include <vector>

class TMemTable;
class TMemTableModel;

// The rows of a user table as a grid shows them: by default in the table's
// order, all of them; on request in the order of the full names by the
// Hungarian alphabet, and only those whose full name or login name holds
// every word of a filter. The table itself keeps its order.
class TNameFilterModel : public QSortFilterProxyModel {
  Q_OBJECT

public:
  explicit TNameFilterModel(TMemTableModel* pSource, QObject* pParent = nullptr);

  // Case and accents aside: "kovacs cec" finds "Kovács Cecília".
  void SetFilterText(const QString& pText);
  void SortByFullName();

  // Lower case without accents: the letters decomposed, their marks dropped
  // (ő and ű are o and u with a double acute).
  static QString Fold(const QString& pText);
  // ICU's Hungarian collation, where "cs" is a letter after "c" and "ő"
  // follows "ö".
  static QCollator HungarianCollator();
  // False when Qt's collation is not ICU's (or lacks the Hungarian rules):
  // the names are then in a plain order.
  static bool HasHungarianAlphabet();

protected:
  bool filterAcceptsRow(int pSourceRow, const QModelIndex& pSourceParent) const override;
  bool lessThan(const QModelIndex& pLeft, const QModelIndex& pRight) const override;

private:
  struct TKeys {
    QString Folded;  // full name and login name, folded, a line apart
    QCollatorSortKey FullName;
    QCollatorSortKey UserName;
  };
  const TKeys& KeysOf(int pSourceRow) const;

  TMemTableModel* FSource;
  QCollator FCollator;
  QStringList FWords;
  int FFullName;
  int FUserName;
  // By RecId: a record's fields do not change once it is posted, and a
  // filter goes through every row at each keystroke.
  mutable std::unordered_map<int, TKeys> FKeys;
};

// A read-only grid over a TMemTable: whole-row selection, the table's
// current record as the focused row (both ways), only the FULLNAME column
// visible unless the login name is asked for. The focused row stays marked
// when the grid loses the focus.
class TDbGrid : public QTableView {
  Q_OBJECT

public:
  TDbGrid(TMemTable& pTable, const QString& pCaption, QWidget* pParent);
  TMemTableModel* Model() const { return FModel; }
  TNameFilterModel* View() const { return FView; }

  // The login name in a column of its own after the full name, which takes
  // the width left.
  void ShowLoginName(const QString& pCaption);
  // RecIds of the selected lines in the order shown.
  std::vector<int> SelectedRecIds() const;
  // Whether a selected line has a login name (a line without one cannot move).
  bool HasSelectedUser() const;
  // Makes the line (in the order shown) the focused and only selected one.
  void SelectLine(int pLine);

Q_SIGNALS:
  // A double click on a line, or Enter (Enter only while someone listens).
  void Chosen();

protected:
  void keyPressEvent(QKeyEvent* pEvent) override;

private:
  void ShowCurrent(int pRow);
  TMemTableModel* FModel;
  TNameFilterModel* FView;
  bool FPicking = false;  // the operator moved the focus: the table follows the grid
};
