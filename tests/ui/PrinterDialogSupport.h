#pragma once

// Driving the printer choice (TfrmPrinterChoice) from a window test: the
// dialog comes up from the printer button, the test sets what it wants,
// then it is closed with a key as the operator would.

#include "ui/PrinterChoice.h"

#include "tests/support/PrintTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/GuiSupport.h"

#include <QComboBox>
#include <QDir>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

namespace printdialog {

// Installs a queue like the card printer, its PPD given the extra lines
// (ResetCupsd removes it again).
inline void InstallQueue(const QString& pQueue, const QByteArray& pMorePpd = {}) {
  QByteArray wPpd = ReadBytes(qEnvironmentVariable("ZENTAVO_SOURCE_DIR") + "/scripts/cups/ZentavoCard.ppd");
  wPpd.replace("*DefaultFont:", pMorePpd + "*DefaultFont:");
  const QString wPpdPath = printtest::CupsdDir() + "/" + pQueue + ".ppd";
  WriteBytes(wPpdPath, wPpd);
  QDir(printtest::CaptureDir(pQueue)).removeRecursively();
  printtest::RunTool("lpadmin", {"-p", pQueue, "-E", "-v", "capture:" + printtest::CaptureDir(pQueue), "-P", wPpdPath});
}

inline const QByteArray cDuplexPpd =
    "*OpenUI *Duplex/2-Sided Printing: PickOne\n"
    "*OrderDependency: 40 AnySetup *Duplex\n"
    "*DefaultDuplex: None\n"
    "*Duplex None/Off: \"<</Duplex false>>setpagedevice\"\n"
    "*Duplex DuplexNoTumble/Long Edge: \"<</Duplex true/Tumble false>>setpagedevice\"\n"
    "*Duplex DuplexTumble/Short Edge: \"<</Duplex true/Tumble true>>setpagedevice\"\n"
    "*CloseUI: *Duplex\n\n";

// A card printer's own option in a group of the driver's own.
inline const QByteArray cRibbonPpd =
    "*OpenGroup: Ribbon/Ribbon and Overlay\n"
    "*OpenUI *ZRibbon/Ribbon: PickOne\n"
    "*OrderDependency: 50 AnySetup *ZRibbon\n"
    "*DefaultZRibbon: YMCKO\n"
    "*ZRibbon YMCKO/Colour YMCKO: \"\"\n"
    "*ZRibbon K/Monochrome K: \"\"\n"
    "*CloseUI: *ZRibbon\n"
    "*CloseGroup: Ribbon\n\n";

// How the test ends the dialog.
enum class TClose { Enter, Escape };

// Opens the dialog with pOpen (a click on the printer button), hands it to
// pInside, then presses pClose on the control that has the focus. False
// when no dialog came up.
inline bool RunChoiceDialog(TModalWatcher& pWatcher, const std::function<void()>& pOpen,
                            const std::function<void(TfrmPrinterChoice&)>& pInside, TClose pClose = TClose::Enter) {
  bool wShown = false;
  pWatcher.OnDialog = [&](QDialog* pDialog) {
    auto* wDialog = qobject_cast<TfrmPrinterChoice*>(pDialog);
    if (!wDialog) {
      ADD_FAILURE() << "another dialog came up: " << pDialog->metaObject()->className();
      QTimer::singleShot(0, pDialog, &QDialog::reject);
      return;
    }
    wShown = true;
    // the offscreen platform activates no window by itself
    QApplication::setActiveWindow(wDialog);
    pInside(*wDialog);
    QPointer<TfrmPrinterChoice> wGuard(wDialog);
    QTimer::singleShot(0, wDialog, [wGuard, pClose] {
      if (!wGuard)
        return;
      QWidget* wFocus = QApplication::focusWidget();
      QTest::keyClick(wFocus ? wFocus : wGuard.data(), pClose == TClose::Enter ? Qt::Key_Return : Qt::Key_Escape);
      // a key that did not close it must not hang the test
      if (wGuard && wGuard->isVisible()) {
        ADD_FAILURE() << "the key did not close the dialog";
        wGuard->reject();
      }
    });
  };
  pOpen();
  pWatcher.OnDialog = nullptr;
  return wShown;
}

// Makes pQueue the list's current row.
inline void Pick(TfrmPrinterChoice& pDialog, const QString& pQueue) {
  for (int i = 0; i < pDialog.grdNyomtatok->topLevelItemCount(); ++i) {
    QTreeWidgetItem* wItem = pDialog.grdNyomtatok->topLevelItem(i);
    if (wItem->data(0, Qt::UserRole).toString() == pQueue) {
      pDialog.grdNyomtatok->setCurrentItem(wItem);
      return;
    }
  }
  ADD_FAILURE() << pQueue.toStdString() << " is not offered";
}

// Chooses the item whose text is pText; fails when the box has none.
inline void ChooseText(QComboBox* pBox, const QString& pText) {
  ASSERT_TRUE(pBox);
  const int wIndex = pBox->findText(pText);
  ASSERT_GE(wIndex, 0) << pText.toStdString() << " not among the choices of " << pBox->objectName().toStdString();
  pBox->setCurrentIndex(wIndex);
}

inline QStringList Items(const QComboBox* pBox) {
  QStringList wItems;
  for (int i = 0; pBox && i < pBox->count(); ++i)
    wItems << pBox->itemText(i);
  return wItems;
}

}  // namespace printdialog
