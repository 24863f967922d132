#pragma once

// Small helpers for tests that talk to the print-service simulator.

#include "platform/MemTable.h"
#include "tools/print-service-sim/CardPdf.h"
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

// The download reply of a real card for Kiss Anna, as the service wraps it.
inline QByteArray CardDownloadBody(const QString& pId) {
  const QByteArray wPdf = MakeCardPdf({QStringLiteral("Kiss Anna"), QStringLiteral("anna"), pId, QStringLiteral("P")});
  QByteArray wData;
  for (const char wByte : wPdf)
    wData += QByteArray::number(static_cast<unsigned char>(wByte)) + ',';
  wData.chop(1);
  return "{\"result\":{\"fileName\":\"k.pdf\",\"file\":{\"data\":[" + wData + "]}}}";
}
