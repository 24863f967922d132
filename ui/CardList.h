#pragma once

#include "data/CardJournal.h"

#include <QAbstractTableModel>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <vector>

class QComboBox;
class QMenu;
class QTableView;
class QTimer;
class TdtmData;

// The cards of one local day from the card journal, newest change first,
// read through the window's own journal connection, a page at a time as the
// view scrolls down (canFetchMore, fetchMore). After the first page
// Refresh() asks the journal only for the rows changed since its last look
// and moves each changed row to the top, inserts a new one there and drops
// one whose last change left the day.
class TCardListModel : public QAbstractTableModel {
  Q_OBJECT

public:
  enum TColumn { ColumnTime, ColumnId, ColumnUser, ColumnPrinter, ColumnJob, ColumnState, ColumnError, ColumnCount };

  explicit TCardListModel(TdtmData& pData, QObject* pParent = nullptr);

  // The day's rows read anew. Never raises: a journal that cannot be read
  // shows no rows (the next cycle says why).
  void SetDay(const QDate& pDay);
  const QDate& Day() const { return FDay; }
  // The rows changed since the last look; the whole day when it was never
  // read. Never raises.
  void Refresh();

  const TCardEntry& Entry(int pRow) const { return FRows[size_t(pRow)]; }
  // The card's row; -1 when the day does not show it.
  int RowOf(const QString& pAttachId) const;

  // The state as the card list says it.
  static QString StateText(const TCardEntry& pEntry);
  // Uncertain, and the operator has not decided yet.
  static bool AwaitsDecision(const TCardEntry& pEntry);

  // Rows read from the journal at a time.
  static constexpr int PageRows = 500;

  bool canFetchMore(const QModelIndex& pParent) const override;
  void fetchMore(const QModelIndex& pParent) override;
  int rowCount(const QModelIndex& pParent = QModelIndex()) const override;
  int columnCount(const QModelIndex& pParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& pIndex, int pRole = Qt::DisplayRole) const override;
  QVariant headerData(int pSection, Qt::Orientation pOrientation, int pRole = Qt::DisplayRole) const override;

private:
  TCardJournal* Journal() const;
  // The monitored users' full names by login name, read again.
  void ReadUserNames();
  // One changed row into its place.
  void Take(const TCardEntry& pEntry);
  void Replace(int pRow, const TCardEntry& pEntry);

  TdtmData& FData;
  QDate FDay;
  bool FRead = false;
  std::vector<TCardEntry> FRows;
  // The last row the day's pages gave, and whether more may follow it. A
  // row changed since is at the top already, and no later page has it.
  TCardEntry FPageEnd;
  bool FMore = false;
  // The latest change of the journal at the last look: what changed from
  // then on is asked for.
  QDateTime FSeenUpTo;
  QHash<QString, QString> FFullNames;
};

// The "Kártyák" page of the main window: the day picker over the card
// list. Rows that wait for the operator's decision stand out and carry the
// two decisions in their context menu; a double click shows the card's own
// lines of that day's log.
class TCardListPage : public QWidget {
  Q_OBJECT

public:
  explicit TCardListPage(TdtmData& pData, QWidget* pParent = nullptr);

  // The journal may have changed (a cycle moved on, a decision was made):
  // the list asks for the changed rows soon, or when it is next shown.
  void CardsChanged();
  // Asks at once (what CardsChanged leads to).
  void RefreshCards();
  // The journal's days in the picker again, the chosen one kept.
  void ReadDays();
  // The card's own lines of the day's log, in a dialog.
  void ShowCardLog(const QString& pAttachId);

  QComboBox* cmbKartyaNap;
  QTableView* grdKartyak;
  TCardListModel* Model;
  // The context menu of a row waiting for a decision, while it is open.
  QPointer<QMenu> mnuKartya;

Q_SIGNALS:
  // A decision was written from the list.
  void DecisionMade();

protected:
  void showEvent(QShowEvent* pEvent) override;

private:
  void cmbKartyaNapChange();
  void grdKartyakContextMenu(const QPoint& pPos);
  void grdKartyakDoubleClick(const QModelIndex& pIndex);
  void Decide(const QString& pAttachId, TCardDecision pDecision);

  TdtmData& FData;
  QTimer* tmrRefresh;
  // Changes came while the page was hidden.
  bool FStale = true;
  // The picker was on today: at midnight it goes on to the new day.
  bool FOnToday = true;
};
