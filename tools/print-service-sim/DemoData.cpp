#include "tools/print-service-sim/DemoData.h"

#include "tools/print-service-sim/CardPdf.h"
#include "tools/print-service-sim/PrintServiceSim.h"

void TDemoData::Load(TPrintServiceSim& pSim) {
  const QString wOrganization = QStringLiteral("Szegedi Egészségbiztosítási Pénztár");
  pSim.AddOperator({QString::fromLatin1(OperatorLogin), QString::fromLatin1(OperatorPassword),
                    QStringLiteral("Tóth Ildikó"), wOrganization});

  struct TDemoUser {
    const char* UserName;
    QString FullName;
  };
  const TDemoUser cUsers[] = {
      {"anna", QStringLiteral("Kiss Anna")},     {"bela", QStringLiteral("Nagy Béla")},
      {"cecil", QStringLiteral("Kovács Cecil")}, {"dora", QStringLiteral("Szőke Dóra")},
      {"erno", QStringLiteral("Fűzi Ernő")},     {"gyorgy", QStringLiteral("Tűzkő György")},
  };
  for (const TDemoUser& wUser : cUsers)
    pSim.AddUser({QString::fromLatin1(wUser.UserName), wUser.FullName, wOrganization});

  struct TDemoCard {
    const char* Id;
    bool NumericId;
    int User;
  };
  const TDemoCard cCards[] = {{"1001", false, 0}, {"1002", true, 1}, {"1003", false, 4}, {"1004", true, 3}};
  for (const TDemoCard& wCard : cCards) {
    const TDemoUser& wUser = cUsers[wCard.User];
    const QString wId = QString::fromLatin1(wCard.Id);
    const QByteArray wPdf = MakeCardPdf({wUser.FullName, QString::fromLatin1(wUser.UserName), wId, wOrganization});
    pSim.AddCard(
        {wId, wCard.NumericId, QString::fromLatin1(wUser.UserName), QStringLiteral("ehic_%1.pdf").arg(wId), wPdf});
  }
}
