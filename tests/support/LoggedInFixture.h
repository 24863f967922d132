#pragma once

// A data module logged in against the print-service simulator, in a scratch
// folder posing as the program's: the simulator in process on 127.0.0.1,
// the settings file naming it, the C locale's formats. The fixture of the
// service requests, the monitoring loop and cycle (CycleFixture.h) and the
// windows (tests/ui/MainFixture.h).

#include "data/dmData.h"
#include "platform/RegionalFormats.h"
#include "tools/print-service-sim/PrintServiceSim.h"

#include "tests/support/TestSupport.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

class TLoggedInFixture : public ::testing::Test {
protected:
  void SetUp() override {
    TRegionalFormats::SetCurrent(TRegionalFormats(QLocale::c()));
    FillService();
    FSim.Start();
    WriteSettings(QString());
    StartDataModule();
    FSim.ClearRecording();
  }

  void TearDown() override { FData.reset(); }

  // What the service holds before it starts; FOperator must be among it.
  virtual void FillService() { FSim.AddOperator(FOperator); }
  // The fresh data module before its login (the user interface, the printer).
  virtual void BeforeLogin() {}
  // The data module just logged in (the monitored users).
  virtual void AfterLogin() {}

  // The settings file: the service's address and whatever pMore adds.
  void WriteSettings(const QString& pMore) {
    WriteBytes(FScratch.IniPath(), ("[SERVER]\nURL=" + FSim.BaseUrl() + "\n" + pMore).toUtf8());
  }

  // A data module as a fresh start of the program makes it, logged in as
  // FOperator; the one before goes first.
  void StartDataModule() {
    FData.reset();
    FData = std::make_unique<TdtmData>();
    BeforeLogin();
    ASSERT_TRUE(FData->DoLogin(FOperator.Login, FOperator.Password));
    AfterLogin();
    FLogStart = LogMessages(*FData).size();
  }

  // The log's messages since the login, or since the last call.
  QStringList NewLines() {
    const QStringList wLines = LogMessages(*FData).mid(FLogStart);
    FLogStart += wLines.size();
    return wLines;
  }

  // Whom the data module logs in as.
  TSimOperator FOperator{QStringLiteral("operator"), QStringLiteral("titok"), QStringLiteral("Operátor"),
                         QStringLiteral("Pénztár")};
  TScratchExe FScratch;
  TPrintServiceSim FSim;
  std::unique_ptr<TdtmData> FData;
  qsizetype FLogStart = 0;
};
