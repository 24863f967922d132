#pragma once

#include "tools/print-service-sim/PrintServiceSim.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <utility>
#include <vector>

// The service behind the simulator's HTTP side: its data (operators, users,
// cards, sessions) and the answers of its routes: the login, the users, the
// poll for waiting cards, a card's download and its printed report. Not
// locked of its own: the simulator's lock guards it.

// The service's replies, as JSON in utf-8.
TSimReply JsonReply(int pStatus, const QByteArray& pStatusText, const QByteArray& pBody);
TSimReply ErrorReply(int pStatus, const QByteArray& pStatusText, const QString& pError);

class TSimRoutes {
public:
  // As TPrintServiceSim's members of the same names.
  void SetBasePath(const QString& pPath) { FBasePath = pPath; }
  const QString& BasePath() const { return FBasePath; }
  void SetUnic(const QString& pUnic) { FUnic = pUnic; }
  void AddOperator(const TSimOperator& pOperator) { FOperators.push_back(pOperator); }
  void AddUser(const TSimUser& pUser) { FUsers.push_back(pUser); }
  void AddCard(const TSimCard& pCard) { FCards.push_back({pCard, 0}); }
  void SetListLimit(int pLimit) { FListLimit = pLimit; }
  void ClearData();
  int PrintedCount(const QString& pId) const;
  const QStringList& PrintedIds() const { return FPrintedIds; }
  void SetOnPrinted(std::function<void(const QString&)> pHandler) { FOnPrinted = std::move(pHandler); }
  const std::function<void(const QString&)>& OnPrinted() const { return FOnPrinted; }

  // The service's answer to a request; pPrinted gets the cards whose
  // printed report it accepted.
  TSimReply Route(const TSimRequest& pRequest, std::vector<QString>& pPrinted);

private:
  struct TCardState {
    TSimCard Card;
    int PrintedCount = 0;
  };

  const TSimOperator* SessionOperatorLocked(const TSimRequest& pRequest) const;
  TSimReply Login(const TSimRequest& pRequest);
  TSimReply Users(const TSimOperator& pOperator) const;
  TSimReply WaitingCards(const TSimRequest& pRequest) const;
  TSimReply Download(const QString& pId) const;
  TSimReply MarkPrinted(const QString& pId, std::vector<QString>& pPrinted);
  TCardState* FindCardLocked(const QString& pId);
  const TCardState* FindCardLocked(const QString& pId) const {
    return const_cast<TSimRoutes*>(this)->FindCardLocked(pId);
  }

  QString FBasePath;
  QString FUnic = QString::fromLatin1(TPrintServiceSim::DefaultUnic);

  std::vector<TSimOperator> FOperators;
  std::vector<TSimUser> FUsers;
  std::vector<TCardState> FCards;
  int FListLimit = 0;
  QStringList FPrintedIds;
  std::map<QByteArray, QString> FSessions;  // session id -> operator login
  std::function<void(const QString&)> FOnPrinted;
};
