/*
 * Moves users between the monitored list on the left and the selectable list on the right. Both
 * grids show a table of the data module through a sorted and filtered view, so the code translates
 * between shown lines, table rows and record ids. The arrow buttons move the selected lines and a
 * grid's Chosen signal moves its current one; both ways end in MoveUsers, which changes the tables
 * at once. PlaceBoxes lays the boxes out by hand on opening and on each resize.
 */
#include "ui/UserSelect.h"

#include "data/dmData.h"
#include "platform/MemTableModel.h"
#include "ui/DbGrid.h"
#include "ui/FormFont.h"
#include "ui/Actions.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

// The dialog's size when it opens; the lists share what it grows by.
constexpr int cWidth = 790;
constexpr int cHeight = 340;
constexpr int cMonitoredWidth = 425;
constexpr int cButtonBarHeight = 59;

// Row numbers shift when a record is deleted, so records are followed by id and their row is
// searched for; -1 means the table does not hold the id.
int RowOfRecId(const TMemTable& pTable, int pRecId) {
  for (int wRow = 0; wRow < pTable.RecordCount(); ++wRow)
    if (pTable.RecIdAt(wRow) == pRecId)
      return wRow;
  return -1;
}

// Appends the current record of the source to the target and removes it
// from the source.
void MoveCurrent(TMemTable& pSource, TMemTable& pTarget) {
  if (!pTarget.Active())
    pTarget.Open();
  // The fields are read while the source record is still current, and the copy is posted before
  // the original is deleted. Only these two fields are carried over.
  pTarget.Append();
  pTarget.SetField(QStringLiteral("USERNAME"), pSource.Field(QStringLiteral("USERNAME")));
  pTarget.SetField(QStringLiteral("FULLNAME"), pSource.Field(QStringLiteral("FULLNAME")));
  pTarget.Post();
  pSource.Delete();
}

// The table and its current record are checked before the field is read; a record with an empty
// USERNAME stays where it is.
bool CanMoveFrom(const TMemTable& pSource) {
  return pSource.Active() && pSource.HasCurrentRecord() && !pSource.Field(QStringLiteral("USERNAME")).isEmpty();
}

}  // namespace

QIcon TfrmUserSelect::ArrowPicture(bool pPointsLeft) {
  QPixmap wPicture(16, 16);
  wPicture.fill(Qt::transparent);
  QPainter wPainter(&wPicture);
  wPainter.setRenderHint(QPainter::Antialiasing);
  wPainter.setPen(QPen(QColor(20, 80, 20), 1));
  wPainter.setBrush(QColor(60, 160, 60));
  // The points draw the left arrow; for the right one each x becomes 16 - x, so the tip at (1, 8)
  // goes to (15, 8).
  QPolygonF wArrow({{1, 8}, {8, 1}, {8, 5}, {15, 5}, {15, 11}, {8, 11}, {8, 15}});
  if (!pPointsLeft)
    for (QPointF& wPoint : wArrow)
      wPoint.setX(16 - wPoint.x());
  wPainter.drawPolygon(wArrow);
  return QIcon(wPicture);
}

TfrmUserSelect::TfrmUserSelect(TdtmData& pData, QWidget* pParent)
    : QDialog(pParent, Qt::Dialog | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint), FData(pData) {
  setObjectName(QStringLiteral("frmUserSelect"));
  setWindowTitle(QStringLiteral("Figyelt felhasználók kiválasztása"));
  setFont(FormFont({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")}, 8));
  setMinimumSize(600, 260);
  resize(cWidth, cHeight);

  ActionList1 = new TActionList(this);
  actAdd = new TAction(QString(), this);
  actAdd->SetHint(QStringLiteral("Hozzáadás a figyelt felhasználókhoz"));
  actAdd->SetIcon(ArrowPicture(true));
  actRemove = new TAction(QString(), this);
  actRemove->SetHint(QStringLiteral("Törlés a figyelt felhasználók közül"));
  actRemove->SetIcon(ArrowPicture(false));
  actKilepes = new TAction(QStringLiteral("Kilépés"), this);
  for (TAction* wAction : {actAdd, actRemove, actKilepes})
    ActionList1->Add(wAction);
  actAdd->OnExecute = [this] { actAddExecute(); };
  actAdd->OnUpdate = [this] { actAddUpdate(); };
  actRemove->OnExecute = [this] { actRemoveExecute(); };
  actRemove->OnUpdate = [this] { actRemoveUpdate(); };
  actKilepes->OnExecute = [this] { actKilepesExecute(); };

  grbButton = new QGroupBox(this);
  grbButton->setObjectName(QStringLiteral("grbButton"));
  btnKilepes = new QPushButton(grbButton);
  btnKilepes->setObjectName(QStringLiteral("btnKilepes"));
  // A push button in a QDialog is auto-default otherwise, and Enter in a filter box would press it
  // and close the window.
  btnKilepes->setAutoDefault(false);
  actKilepes->Bind(btnKilepes);

  const auto wFilter = [](QWidget* pBox, const QString& pName, const QString& pAccessibleName) {
    auto* wEdit = new QLineEdit(pBox);
    wEdit->setObjectName(pName);
    wEdit->setPlaceholderText(QStringLiteral("Szűrés…"));
    wEdit->setAccessibleName(pAccessibleName);
    wEdit->setToolTip(QStringLiteral("Név vagy login név részletei, szóközzel elválasztva"));
    wEdit->setClearButtonEnabled(true);
    return wEdit;
  };
  const auto wUserGrid = [](TMemTable& pTable, QWidget* pBox, const QString& pName) {
    auto* wGrid = new TDbGrid(pTable, QStringLiteral("Felhasználó név"), pBox);
    wGrid->setObjectName(pName);
    // The name comes from the group box's title, so the box needs its title before the grid is
    // made.
    wGrid->setAccessibleName(pBox->property("title").toString());
    wGrid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    wGrid->ShowLoginName(QStringLiteral("Login név"));
    wGrid->View()->SortByFullName();
    return wGrid;
  };

  grbMonitoredusers = new QGroupBox(QStringLiteral("Figyelt felhasználók"), this);
  grbMonitoredusers->setObjectName(QStringLiteral("grbMonitoredusers"));
  auto* wLeftLayout = new QHBoxLayout(grbMonitoredusers);
  wLeftLayout->setContentsMargins(2, 2, 2, 2);
  wLeftLayout->setSpacing(0);
  auto* wMonitoredList = new QVBoxLayout;
  wMonitoredList->setSpacing(2);
  edtMonitoredFilter =
      wFilter(grbMonitoredusers, QStringLiteral("edtMonitoredFilter"), QStringLiteral("Figyelt felhasználók szűrése"));
  wMonitoredList->addWidget(edtMonitoredFilter);
  grdMonitoredUsers = wUserGrid(FData.mdaMonitoredUsers, grbMonitoredusers, QStringLiteral("grdMonitoredUsers"));
  wMonitoredList->addWidget(grdMonitoredUsers, 1);
  wLeftLayout->addLayout(wMonitoredList, 1);
  grbButtonStrip = new QGroupBox(grbMonitoredusers);
  grbButtonStrip->setObjectName(QStringLiteral("grbButtonStrip"));
  grbButtonStrip->setFixedWidth(71);
  wLeftLayout->addWidget(grbButtonStrip);

  const auto wPictureButton = [this](const QString& pName, int pTop, TAction* pAction) {
    auto* wButton = new QToolButton(grbButtonStrip);
    wButton->setObjectName(pName);
    wButton->setGeometry(10, pTop, 50, 50);
    wButton->setIconSize(QSize(16, 16));
    pAction->Bind(wButton);
    // A picture says nothing to a screen reader: the hint does.
    wButton->setAccessibleName(wButton->toolTip());
    return wButton;
  };
  btnAdd = wPictureButton(QStringLiteral("btnAdd"), 56, actAdd);
  btnRemove = wPictureButton(QStringLiteral("btnRemove"), 144, actRemove);

  grbUsers = new QGroupBox(QStringLiteral("Választható felhasználók"), this);
  grbUsers->setObjectName(QStringLiteral("grbUsers"));
  auto* wRightLayout = new QVBoxLayout(grbUsers);
  wRightLayout->setContentsMargins(2, 2, 2, 2);
  wRightLayout->setSpacing(2);
  edtUsersFilter =
      wFilter(grbUsers, QStringLiteral("edtUsersFilter"), QStringLiteral("Választható felhasználók szűrése"));
  wRightLayout->addWidget(edtUsersFilter);
  grdUsers = wUserGrid(FData.mdaUsers, grbUsers, QStringLiteral("grdUsers"));
  wRightLayout->addWidget(grdUsers, 1);

  connect(edtMonitoredFilter, &QLineEdit::textChanged, this,
          [this](const QString& pText) { grdMonitoredUsers->View()->SetFilterText(pText); });
  connect(edtUsersFilter, &QLineEdit::textChanged, this,
          [this](const QString& pText) { grdUsers->View()->SetFilterText(pText); });
  connect(grdUsers, &TDbGrid::Chosen, this, [this] { MoveChosen(grdUsers, FData.mdaMonitoredUsers); });
  connect(grdMonitoredUsers, &TDbGrid::Chosen, this, [this] { MoveChosen(grdMonitoredUsers, FData.mdaUsers); });

  setTabOrder(edtMonitoredFilter, grdMonitoredUsers);
  setTabOrder(grdMonitoredUsers, btnAdd);
  setTabOrder(btnAdd, btnRemove);
  setTabOrder(btnRemove, edtUsersFilter);
  setTabOrder(edtUsersFilter, grdUsers);
  setTabOrder(grdUsers, btnKilepes);

  // Needed here because Qt holds back the resize event of a window not shown yet.
  PlaceBoxes();
  for (TDbGrid* wGrid : {grdMonitoredUsers, grdUsers})
    wGrid->SelectLine(0);
  if (pParent)
    move(pParent->geometry().center() - rect().center());
}

// Each list gets half of the extra width: 790 gives 425 and 365, 890 gives 475 and 415, and the
// minimum of 600 gives 330 and 270. The right box takes what remains, so an odd pixel leaves no
// gap.
void TfrmUserSelect::PlaceBoxes() {
  const int wListsHeight = height() - cButtonBarHeight;
  const int wMonitoredWidth = cMonitoredWidth + (width() - cWidth) / 2;
  grbMonitoredusers->setGeometry(0, 0, wMonitoredWidth, wListsHeight);
  grbUsers->setGeometry(wMonitoredWidth, 0, width() - wMonitoredWidth, wListsHeight);
  grbButton->setGeometry(0, wListsHeight, width(), cButtonBarHeight);
  btnKilepes->setGeometry(width() - (cWidth - 641), 16, 121, 25);
}

void TfrmUserSelect::resizeEvent(QResizeEvent* pEvent) {
  QDialog::resizeEvent(pEvent);
  PlaceBoxes();
}

void TfrmUserSelect::MoveUsers(TDbGrid* pSource, TMemTable& pTarget, const std::vector<int>& pRecIds) {
  TMemTable& wSource = pSource->Model()->Table();
  if (pRecIds.empty() || !wSource.Active())
    return;
  const QModelIndex wFirst =
      pSource->View()->mapFromSource(pSource->Model()->index(RowOfRecId(wSource, pRecIds.front()), 0));
  const int wFirstLine = wFirst.isValid() ? wFirst.row() : 0;
  for (const int wRecId : pRecIds) {
    // Looked up anew for each id: once row 2 is deleted, the former row 5 is row 4.
    const int wRow = RowOfRecId(wSource, wRecId);
    if (wRow < 0)
      continue;
    wSource.SetCurrentRow(wRow);
    if (CanMoveFrom(wSource))
      MoveCurrent(wSource, pTarget);
  }
  // the next name as the list shows it, not the next record of the table
  pSource->SelectLine(std::min(wFirstLine, pSource->View()->rowCount() - 1));
}

// Takes the grid's current line, not its selection, so one record moves even when several are
// selected.
void TfrmUserSelect::MoveChosen(TDbGrid* pSource, TMemTable& pTarget) {
  const QModelIndex wCurrent = pSource->currentIndex();
  if (!wCurrent.isValid())
    return;
  // The view is sorted and filtered, so its line number is not the table's row.
  const int wRow = pSource->View()->mapToSource(wCurrent).row();
  MoveUsers(pSource, pTarget, {pSource->Model()->Table().RecIdAt(wRow)});
}

void TfrmUserSelect::actAddExecute() {
  MoveUsers(grdUsers, FData.mdaMonitoredUsers, grdUsers->SelectedRecIds());
}

void TfrmUserSelect::actAddUpdate() {
  actAdd->SetEnabled(FData.mdaUsers.Active() && grdUsers->HasSelectedUser());
}

void TfrmUserSelect::actRemoveExecute() {
  MoveUsers(grdMonitoredUsers, FData.mdaUsers, grdMonitoredUsers->SelectedRecIds());
}

void TfrmUserSelect::actRemoveUpdate() {
  actRemove->SetEnabled(FData.mdaMonitoredUsers.Active() && grdMonitoredUsers->HasSelectedUser());
}

// Only shuts the window: each move was written to the tables when it was made.
void TfrmUserSelect::actKilepesExecute() {
  close();
}
