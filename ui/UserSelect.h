#pragma once

#include <QDialog>

class QGroupBox;
class TdtmData;
class QPushButton;
class QToolButton;
class TAction;
class TActionList;
class TDbGrid;

// Moves users between the monitored list (left) and the organisation's
// selectable users (right). Every move changes the data module's tables at
// once; there is no cancel.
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
  TDbGrid* grdMonitoredUsers;
  QGroupBox* grbUsers;
  TDbGrid* grdUsers;

  TActionList* ActionList1;
  TAction* actAdd;
  TAction* actRemove;
  TAction* actKilepes;

  // The 16 x 16 arrows of the two move buttons.
  static QIcon ArrowPicture(bool pPointsLeft);

private:
  void actAddExecute();
  void actAddUpdate();
  void actRemoveExecute();
  void actRemoveUpdate();
  void actKilepesExecute();
  TdtmData& FData;
};
