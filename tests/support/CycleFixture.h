#pragma once

// A station's data module as a fresh start of the program makes it, for the
// tests of the monitoring cycle: logged in against the simulator in a
// scratch folder (LoggedInFixture.h), the private cupsd (run the test with
// CUPSD), the card printer chosen, anna monitored (and whoever else
// MonitoredUsers() adds). Plus the lines a cycle logs.

#include "data/CardJournal.h"
#include "data/dmData.h"
#include "platform/Printers.h"
#include "platform/RegionalFormats.h"
#include "tools/print-service-sim/CardPdf.h"
#include "tools/print-service-sim/PrintServiceSim.h"

#include "tests/support/LoggedInFixture.h"
#include "tests/support/PrintTestSupport.h"
#include "tests/support/SimSupport.h"
#include "tests/support/TestSupport.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace cycletest {

inline QString Csatolmany(const QString& pId, const char* pRest) {
  return QStringLiteral("A ") + pId + QStringLiteral(" azonosítójú csatolmány ") + QString::fromUtf8(pRest);
}

// The lines of one card that was printed and reported.
inline QStringList PrintedCardLines(const QString& pId) {
  return {QStringLiteral("Nyomtatandó fájl letöltése (") + pId + u')', QStringLiteral("Fájl mentve"),
          Csatolmany(pId, "ki lett nyomtatva"), QStringLiteral("Nyomtatottként megjelölés indítása"),
          Csatolmany(pId, "nyomtatottként megjelölve")};
}

inline QStringList Poll(int pCount) {
  return {QStringLiteral("Sikeres lekérés. Nyomtatandó adat %1 db.").arg(pCount)};
}

class TCycleFixture : public TLoggedInFixture {
protected:
  void SetUp() override {
    printtest::ResetCupsd();
    TPrinters::Refresh();
    TLoggedInFixture::SetUp();
  }

  void BeforeLogin() override {
    TPrinters::SetPrinterIndex(TPrinters::IndexOf(printtest::CardQueue, Qt::CaseSensitive));
    FData->PrinterName = printtest::CardQueue;
  }

  void AfterLogin() override {
    AddTableUser(FData->mdaMonitoredUsers, "anna", "Kiss Anna");
    MonitoredUsers();
  }

  // The users monitored besides anna.
  virtual void MonitoredUsers() {}

  void AddCard(const QString& pId, const QString& pOwner = QStringLiteral("anna"), bool pNumeric = false) {
    FSim.AddCard({pId, pNumeric, pOwner, QStringLiteral("kartya.pdf"),
                  MakeCardPdf({pOwner, pOwner, pId, QStringLiteral("Pénztár")})});
  }

  // One cycle; the lines it logged.
  QStringList Cycle() {
    const qsizetype wBefore = LogMessages(*FData).size();
    FData->DoMonitoring();
    return LogMessages(*FData).mid(wBefore);
  }

  // Requests to the simulator whose method and target begin so.
  int Requests(const QByteArray& pMethodAndPathStart) const {
    int wCount = 0;
    for (const TSimRequest& wRequest : FSim.Requests())
      if ((wRequest.Method + ' ' + wRequest.Target).startsWith(pMethodAndPathStart))
        ++wCount;
    return wCount;
  }
};

}  // namespace cycletest
