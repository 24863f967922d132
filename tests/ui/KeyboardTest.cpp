// The main window and the user dialog without a mouse: Tab reaches every
// control that can act, in the order the window reads, and a screen reader
// has a name for each.
#include "tests/support/PrintTestSupport.h"  // runs under the private cupsd
#include "tests/ui/MainFixture.h"

#include "ui/CardList.h"
#include "ui/DbGrid.h"
#include "ui/UserSelect.h"

#include <QAccessible>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>

namespace {

// The widgets Tab visits from pFirst, in order, until it comes back.
QList<QWidget*> TabWalk(QWidget* pFirst) {
  pFirst->setFocus(Qt::TabFocusReason);
  QList<QWidget*> wSeen{QApplication::focusWidget()};
  for (int i = 0; i < 60; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* wNow = QApplication::focusWidget();
    if (!wNow || wNow == wSeen.front())
      break;
    wSeen << wNow;
  }
  return wSeen;
}

QString AccessibleName(QWidget* pWidget) {
  QAccessibleInterface* wInterface = QAccessible::queryAccessibleInterface(pWidget);
  return wInterface ? wInterface->text(QAccessible::Name) : QString();
}

// Every control of pWindow that takes focus from the keyboard is on Tab's
// way and has a name for a screen reader; pInOrder come in that order.
void ExpectKeyboardReachable(QWidget* pWindow, const QList<QWidget*>& pInOrder) {
  const QList<QWidget*> wWalk = TabWalk(pInOrder.front());
  QStringList wNames;
  for (QWidget* wWidget : wWalk)
    wNames << wWidget->objectName();
  for (QWidget* wWidget : pWindow->findChildren<QWidget*>()) {
    if (!wWidget->isVisibleTo(pWindow) || !wWidget->isEnabled() || !(wWidget->focusPolicy() & Qt::TabFocus) ||
        wWidget->focusProxy())
      continue;
    // The clear button inside a filter field and the like belong to their field.
    if (!wWidget->parentWidget() || qobject_cast<QLineEdit*>(wWidget->parentWidget()))
      continue;
    EXPECT_TRUE(wWalk.contains(wWidget)) << wWidget->metaObject()->className() << " "
                                         << wWidget->objectName().toStdString()
                                         << " is not on Tab's way: " << wNames.join(u' ').toStdString();
    EXPECT_FALSE(AccessibleName(wWidget).trimmed().isEmpty())
        << wWidget->metaObject()->className() << " " << wWidget->objectName().toStdString() << " has no name";
  }
  qsizetype wLast = -1;
  for (QWidget* wWidget : pInOrder) {
    const qsizetype wAt = wWalk.indexOf(wWidget);
    EXPECT_GT(wAt, wLast) << wWidget->objectName().toStdString()
                          << " out of order: " << wNames.join(u' ').toStdString();
    wLast = std::max(wLast, wAt);
  }
}

class KeyboardTest : public MainFixture {};

}  // namespace

TEST_F(KeyboardTest, TheMainWindowIsWalkedByTabAndEveryControlHasAName) {
  WriteSettings(cWithPrinterAndUsers);
  TfrmMain& wMain = OpenMain();
  ASSERT_TRUE(wMain.btnFigyeles->isEnabled());
  ExpectKeyboardReachable(&wMain, {wMain.grdMonitoredUsers, wMain.btnUsers, wMain.btnPrinterSelect, wMain.btnFigyeles,
                                   wMain.tabNaplo->tabBar(), wMain.mmoNaplo});
  // The card list's controls on their page.
  wMain.tabNaplo->setCurrentWidget(wMain.fraKartyak);
  Idle();
  ExpectKeyboardReachable(&wMain, {wMain.grdMonitoredUsers, wMain.btnFigyeles, wMain.tabNaplo->tabBar(),
                                   wMain.fraKartyak->cmbKartyaNap, wMain.fraKartyak->grdKartyak});
  // The tabs change with the keyboard as well.
  wMain.tabNaplo->tabBar()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(wMain.tabNaplo->tabBar(), Qt::Key_Left);
  EXPECT_EQ(wMain.tabNaplo->currentIndex(), 0);
}

TEST_F(KeyboardTest, TheUserDialogIsWalkedByTabAndEveryControlHasAName) {
  WriteSettings(cWithPrinterAndUsers);
  TfrmMain& wMain = OpenMain();
  int wRuns = 0;
  FWatcher.OnDialog = [&](QDialog* pDialog) {
    auto* wDialog = qobject_cast<TfrmUserSelect*>(pDialog);
    ASSERT_TRUE(wDialog);
    ++wRuns;
    Idle();
    ExpectKeyboardReachable(
        wDialog, {wDialog->edtMonitoredFilter, wDialog->grdMonitoredUsers, wDialog->btnAdd, wDialog->btnRemove,
                  wDialog->edtUsersFilter, wDialog->grdUsers, wDialog->btnKilepes});
    // Moving a name and leaving, from the keyboard alone.
    const int wMonitored = wDialog->grdMonitoredUsers->model()->rowCount();
    wDialog->grdUsers->setFocus(Qt::TabFocusReason);
    QTest::keyClick(wDialog->grdUsers, Qt::Key_Return);
    Idle();
    EXPECT_EQ(wDialog->grdMonitoredUsers->model()->rowCount(), wMonitored + 1);
    wDialog->btnKilepes->setFocus(Qt::TabFocusReason);
    QTest::keyClick(wDialog->btnKilepes, Qt::Key_Space);
    Idle();
    EXPECT_FALSE(wDialog->isVisible()) << "Kilépés did not take the key";
    if (wDialog->isVisible())
      wDialog->btnKilepes->click();
  };
  wMain.btnUsers->click();
  EXPECT_EQ(wRuns, 1);
}
