#pragma once

// Small helpers for tests that talk to the print-service simulator.

#include "platform/MemTable.h"
#include "tools/print-service-sim/PrintServiceSim.h"

// A scripted reply: body, status and status text.
inline TSimReply SimReply(const QByteArray& pBody, int pStatus = 200, const QByteArray& pText = "OK") {
  TSimReply wReply;
  wReply.Status = pStatus;
  wReply.StatusText = pText;
  wReply.Body = pBody;
  return wReply;
}

// Appends a user to a user table, opening it when closed.
inline void AddTableUser(TMemTable& pTable, const QString& pUser, const QString& pFull) {
  if (!pTable.Active())
    pTable.Open();
  pTable.Append();
  pTable.SetField(QStringLiteral("USERNAME"), pUser);
  pTable.SetField(QStringLiteral("FULLNAME"), pFull);
  pTable.Post();
}
