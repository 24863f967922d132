#include "ui/UserSelect.h"

#include "data/dmData.h"
#include "ui/DbGrid.h"
#include "ui/FormFont.h"
#include "ui/Actions.h"

#include <QGroupBox>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// Appends the current record of the source to the target and removes it
// from the source.
void MoveCurrent(TMemTable& pSource, TMemTable& pTarget) {
  if (!pTarget.Active())
    pTarget.Open();
  pTarget.Append();
  pTarget.SetField(QStringLiteral("USERNAME"), pSource.Field(QStringLiteral("USERNAME")));
  pTarget.SetField(QStringLiteral("FULLNAME"), pSource.Field(QStringLiteral("FULLNAME")));
  pTarget.Post();
  pSource.Delete();
}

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
  QPolygonF wArrow({{1, 8}, {8, 1}, {8, 5}, {15, 5}, {15, 11}, {8, 11}, {8, 15}});
  if (!pPointsLeft)
    for (QPointF& wPoint : wArrow)
      wPoint.setX(16 - wPoint.x());
  wPainter.drawPolygon(wArrow);
  return QIcon(wPicture);
}

TfrmUserSelect::TfrmUserSelect(TdtmData& pData, QWidget* pParent)
    : QDialog(pParent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint), FData(pData) {
  setObjectName(QStringLiteral("frmUserSelect"));
  setWindowTitle(QStringLiteral("Figyelt felhasználók kiválasztása"));
  setFont(FormFont({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")}, 8));
  setFixedSize(790, 340);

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
  grbButton->setGeometry(0, 340 - 59, 790, 59);
  btnKilepes = new QPushButton(grbButton);
  btnKilepes->setObjectName(QStringLiteral("btnKilepes"));
  btnKilepes->setGeometry(641, 16, 121, 25);
  btnKilepes->setAutoDefault(false);
  actKilepes->Bind(btnKilepes);

  grbMonitoredusers = new QGroupBox(QStringLiteral("Figyelt felhasználók"), this);
  grbMonitoredusers->setObjectName(QStringLiteral("grbMonitoredusers"));
  grbMonitoredusers->setGeometry(0, 0, 425, 340 - 59);
  auto* wLeftLayout = new QHBoxLayout(grbMonitoredusers);
  wLeftLayout->setContentsMargins(2, 2, 2, 2);
  wLeftLayout->setSpacing(0);
  grdMonitoredUsers = new TDbGrid(FData.mdaMonitoredUsers, QStringLiteral("Felhasználó név"), grbMonitoredusers);
  grdMonitoredUsers->setObjectName(QStringLiteral("grdMonitoredUsers"));
  wLeftLayout->addWidget(grdMonitoredUsers, 1);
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
    return wButton;
  };
  btnAdd = wPictureButton(QStringLiteral("btnAdd"), 56, actAdd);
  btnRemove = wPictureButton(QStringLiteral("btnRemove"), 144, actRemove);

  grbUsers = new QGroupBox(QStringLiteral("Választható felhasználók"), this);
  grbUsers->setObjectName(QStringLiteral("grbUsers"));
  grbUsers->setGeometry(425, 0, 790 - 425, 340 - 59);
  auto* wRightLayout = new QVBoxLayout(grbUsers);
  wRightLayout->setContentsMargins(2, 2, 2, 2);
  grdUsers = new TDbGrid(FData.mdaUsers, QStringLiteral("Felhasználó név"), grbUsers);
  grdUsers->setObjectName(QStringLiteral("grdUsers"));
  wRightLayout->addWidget(grdUsers);

  if (pParent)
    move(pParent->geometry().center() - rect().center());
}

void TfrmUserSelect::actAddExecute() {
  MoveCurrent(FData.mdaUsers, FData.mdaMonitoredUsers);
}

void TfrmUserSelect::actAddUpdate() {
  actAdd->SetEnabled(CanMoveFrom(FData.mdaUsers));
}

void TfrmUserSelect::actRemoveExecute() {
  MoveCurrent(FData.mdaMonitoredUsers, FData.mdaUsers);
}

void TfrmUserSelect::actRemoveUpdate() {
  actRemove->SetEnabled(CanMoveFrom(FData.mdaMonitoredUsers));
}

void TfrmUserSelect::actKilepesExecute() {
  close();
}
