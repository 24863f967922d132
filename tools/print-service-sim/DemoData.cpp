/*
 * Fills a simulator with a fixed demo organisation, the same on every run. Load adds the operator,
 * the users of cUsers and their cards, each with a PDF made for it. LoadDirectory adds the people
 * that Directory works out from the two name tables, with no random source and no stored state.
 * Directory counts the cUsers entries as part of DirectorySize and reserves their logins, so the
 * two loads together give the full directory.
 */
#include "tools/print-service-sim/DemoData.h"

#include "tools/print-service-sim/CardPdf.h"

#include <QSet>

#include <numeric>

namespace {

struct TDemoUser {
  const char* UserName;
  QString FullName;
};

// The cards in Load pick their holders by position in this table, so reordering it hands cards to
// other people.
const TDemoUser cUsers[] = {
    {"anna", QStringLiteral("Kiss Anna")},     {"bela", QStringLiteral("Nagy Béla")},
    {"cecil", QStringLiteral("Kovács Cecil")}, {"dora", QStringLiteral("Szőke Dóra")},
    {"erno", QStringLiteral("Fűzi Ernő")},     {"gyorgy", QStringLiteral("Tűzkő György")},
};

// At most 9 letters each, so that a full name fits the program's user
// table. The given names of the six users are left out: they have no
// namesakes but the planned ones.
const char16_t* const cFamilyNames[] = {
    u"Kovács",  u"Szabó",    u"Tóth",     u"Nagy",   u"Horváth", u"Kiss",   u"Molnár",    u"Németh", u"Farkas",
    u"Balogh",  u"Papp",     u"Lakatos",  u"Takács", u"Juhász",  u"Oláh",   u"Mészáros",  u"Simon",  u"Rácz",
    u"Fekete",  u"Szilágyi", u"Török",    u"Fehér",  u"Gál",     u"Szűcs",  u"Csizmadia", u"Dózsa",  u"Győri",
    u"Lengyel", u"Nyitrai",  u"Zsigmond", u"Ötvös",  u"Őri",     u"Ürmös",  u"Űrös",      u"Varga",  u"Bíró",
    u"Pintér",  u"Vincze",   u"Sipos",    u"Kozma",  u"Hegedűs", u"Újvári", u"Ónodi",     u"Érsek",  u"Ács",
};
const char16_t* const cGivenNames[] = {
    u"Cecília",   u"Ágnes",   u"Éva",       u"István",    u"Győző",    u"Zsófia",  u"Ödön",    u"Csaba",
    u"Dzsenifer", u"Lőrinc",  u"Ünige",     u"Ádám",      u"Benedek",  u"Borbála", u"Dániel",  u"Emőke",
    u"Erzsébet",  u"Ferenc",  u"Gábor",     u"Gergő",     u"Hajnalka", u"Ildikó",  u"Imre",    u"Jenő",
    u"Judit",     u"Katalin", u"Kálmán",    u"Krisztina", u"László",   u"Levente", u"Márta",   u"Miklós",
    u"Nóra",      u"Orsolya", u"Péter",     u"Piroska",   u"Réka",     u"Sándor",  u"Szilvia", u"Tamás",
    u"Tünde",     u"Zoltán",  u"Zsuzsanna", u"Ákos",      u"Ilona",    u"Őzike",   u"Júlia",   u"Írisz",
};

// The login of a name: lower case, accents dropped, "family.given".
QString LoginOf(const QString& pFamily, const QString& pGiven) {
  QString wLogin;
  // Decomposition splits an accented letter into its base letter and a combining mark, and the
  // marks are then dropped: "Szűcs" and "Győző" give "szucs.gyozo".
  for (const QChar wChar : (pFamily + u'.' + pGiven).normalized(QString::NormalizationForm_D))
    if (wChar.category() != QChar::Mark_NonSpacing)
      wLogin += wChar.toLower();
  return wLogin;
}

}  // namespace

void TDemoData::Load(TPrintServiceSim& pSim) {
  const QString wOrganization = Organization();
  pSim.AddOperator({QString::fromLatin1(OperatorLogin), QString::fromLatin1(OperatorPassword),
                    QStringLiteral("Tóth Ildikó"), wOrganization});
  for (const TDemoUser& wUser : cUsers)
    pSim.AddUser({QString::fromLatin1(wUser.UserName), wUser.FullName, wOrganization});

  struct TDemoCard {
    const char* Id;
    bool NumericId;
    int User;
  };
  // User is an index into cUsers: 1003 belongs to entry 4, erno, and 1004 to entry 3, dora.
  // Entries 2 and 5 have no card.
  const TDemoCard cCards[] = {{"1001", false, 0}, {"1002", true, 1}, {"1003", false, 4}, {"1004", true, 3}};
  for (const TDemoCard& wCard : cCards) {
    const TDemoUser& wUser = cUsers[wCard.User];
    const QString wId = QString::fromLatin1(wCard.Id);
    // The PDF carries the same name, login and id as the card record, so a printed card can be
    // matched to its entry.
    const QByteArray wPdf = MakeCardPdf({wUser.FullName, QString::fromLatin1(wUser.UserName), wId, wOrganization});
    pSim.AddCard(
        {wId, wCard.NumericId, QString::fromLatin1(wUser.UserName), QStringLiteral("ehic_%1.pdf").arg(wId), wPdf});
  }
}

void TDemoData::LoadDirectory(TPrintServiceSim& pSim) {
  for (const TSimUser& wUser : Directory())
    pSim.AddUser(wUser);
}

std::vector<TSimUser> TDemoData::Directory() {
  const int cFamilies = int(std::size(cFamilyNames));
  const int cGivens = int(std::size(cGivenNames));
  const int cPairs = cFamilies * cGivens;
  // 800 less the six users leaves 794 people to generate.
  const int cWanted = DirectorySize - int(std::size(cUsers));

  std::vector<TSimUser> wDirectory;
  QSet<QString> wLogins;
  for (const TDemoUser& wUser : cUsers)
    wLogins.insert(QString::fromLatin1(wUser.UserName));
  const auto wAdd = [&](const QString& pFamily, const QString& pGiven) {
    const QString wBase = LoginOf(pFamily, pGiven);
    QString wLogin = wBase;
    // Numbering starts at 2, so the first Nagy István is nagy.istvan and the second nagy.istvan2.
    // The login depends on who was added before, so a change of order can change logins.
    for (int i = 2; wLogins.contains(wLogin); ++i)
      wLogin = wBase + QString::number(i);
    wLogins.insert(wLogin);
    wDirectory.push_back({wLogin, pFamily + u' ' + pGiven, Organization()});
  };

  // The pairs of the two tables in a fixed mixed order: a step prime to
  // their number visits each pair once, so neighbours differ in both names.
  int wStep = cPairs * 5 / 8;
  // With 45 family and 48 given names there are 2160 pairs and the step starts at 1350, which
  // shares factors with 2160. One increment gives 1351, which shares none. A common factor would
  // make the walk repeat some pairs and miss others.
  while (std::gcd(wStep, cPairs) != 1)
    ++wStep;
  const QString cNamesake = QStringLiteral("Nagy István");
  // The bound on k ends the loop after one full round, even if the tables are too small for the
  // wanted number; the list is then shorter.
  for (int k = 0; int(wDirectory.size()) < cWanted && k < cPairs; ++k) {
    // Multiplied in 64 bits, so larger tables would not overflow int before the remainder is
    // taken. For k = 1 the pair is 1351, which is family 28 and given name 7: Nyitrai Csaba.
    const int wPair = int((qint64(k) * wStep) % cPairs);
    const QString wFamily = QString::fromUtf16(cFamilyNames[wPair / cGivens]);
    const QString wGiven = QString::fromUtf16(cGivenNames[wPair % cGivens]);
    const QString wName = wFamily + u' ' + wGiven;
    // Left out of the walk so that the planned entries below are the sole source of these names;
    // otherwise there would be a second Kovács Cecília and a third Nagy István.
    if (wName == QStringLiteral("Kovács Cecília") || wName == cNamesake)
      continue;  // placed below
    wAdd(wFamily, wGiven);
    // The planned ones among the others, not at the ends of the list.
    if (wDirectory.size() == 100)
      wAdd(QStringLiteral("Kovács"), QStringLiteral("Cecília"));
    // The size is tested right after an addition, and the planned entry moves it on to 251 or 601,
    // so each position fires once. With fewer than 600 people wanted, the second namesake would
    // never be added.
    if (wDirectory.size() == 250 || wDirectory.size() == 600)
      wAdd(QStringLiteral("Nagy"), QStringLiteral("István"));
  }
  return wDirectory;
}
