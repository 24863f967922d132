#pragma once

#include <QDialog>

#include <vector>

class QGroupBox;
class QLineEdit;
class TMemTable;
class TdtmData;
class QPushButton;
class QToolButton;
class TAction;
class TActionList;
class TDbGrid;

// Moves users between the monitored list (left) and the organisation's
// selectable users (right). Every move changes the data module's tables at
// once; there is no cancel. The lists show the names in the Hungarian
// alphabet and each can be narrowed by a filter; the tables keep their
// order, which is the order the monitored list is saved and polled in.
class TfrmUserSelect : public QDialog {
  Q_OBJECT

public:
  explicit TfrmUserSelect(TdtmData& pData, QWidget* pParent = nullptr);

  QGroupBox* grbButton;
  QPushButton* btnKilepes;
  QGroupBox* grbMonitoredusers;
  QGroupBox* grbButtonStrip;
  QToolButton* btnAdd;
  QToolButton* btnRemove;
  QLineEdit* edtMonitoredFilter;
  TDbGrid* grdMonitoredUsers;
  QGroupBox* grbUsers;
  QLineEdit* edtUsersFilter;
  TDbGrid* grdUsers;

  TActionList* ActionList1;
  TAction* actAdd;
  TAction* actRemove;
  TAction* actKilepes;

  // The 16 x 16 arrows of the two move buttons.
  static QIcon ArrowPicture(bool pPointsLeft);

protected:
  void resizeEvent(QResizeEvent* pEvent) override;

private:
  // Moves the users of the RecIds from the grid's table to the other table;
  // the grid then focuses the line that took the first one's place.
  void MoveUsers(TDbGrid* pSource, TMemTable& pTarget, const std::vector<int>& pRecIds);
  void MoveChosen(TDbGrid* pSource, TMemTable& pTarget);
  void PlaceBoxes();
  void actAddExecute();
  void actAddUpdate();
  void actRemoveExecute();
  void actRemoveUpdate();
  void actKilepesExecute();
  TdtmData& FData;
};
