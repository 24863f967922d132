// The monitored-user dialog over an organisation of thousands: how long it
// takes to open, and to narrow the list at each keystroke of a filter.
//   bench-user-select [users]   (5000 by default; offscreen)

#include "data/dmData.h"
#include "ui/DbGrid.h"
#include "ui/UserSelect.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Replaces the table's rows with users numbered from pFirst up to pFirst + pCount - 1.
void Fill(TMemTable& pTable, int pCount, int pFirst) {
  static const char16_t* const cSurnames[] = {u"Kovács", u"Szabó",   u"Nagy",     u"Tóth",   u"Horváth", u"Kiss",
                                              u"Molnár", u"Varga",   u"Farkas",   u"Balogh", u"Papp",    u"Takács",
                                              u"Juhász", u"Lakatos", u"Mészáros", u"Oláh",   u"Simon",   u"Rácz",
                                              u"Fekete", u"Szűcs",   u"Győri",    u"Csonka", u"Zsoldos", u"Őri"};
  static const char16_t* const cGivenNames[] = {u"Anna",  u"Béla",   u"Cecília", u"Dóra",    u"Ernő",   u"Ferenc",
                                                u"Gyula", u"Ildikó", u"János",   u"Katalin", u"László", u"Zsófia"};
  pTable.Close();
  pTable.Open();
  for (int i = pFirst; i < pFirst + pCount; ++i) {
    pTable.Append();
    // 7 has no common factor with 24, so 24 users in a row get different surnames. As 24 is a
    // multiple of 12, i * 5 alone would tie each surname to one given name; i / 24 moves it on by
    // one a round. User 0 is Kovács Anna, 24 Kovács Béla, 48 Kovács Cecília, whom the filter below
    // looks for.
    const QString wFullName = QString::fromUtf16(cSurnames[(i * 7) % std::size(cSurnames)]) + u' ' +
                              QString::fromUtf16(cGivenNames[(i * 5 + i / 24) % std::size(cGivenNames)]);
    pTable.SetField(QStringLiteral("USERNAME"), QStringLiteral("user%1").arg(i));
    pTable.SetField(QStringLiteral("FULLNAME"), wFullName);
    pTable.Post();
  }
  pTable.First();
}

// Sorts its own copy, so the caller's samples keep their order; of an even count it takes the
// upper middle one, the 11th of 20.
double Median(std::vector<double> pValues) {
  std::sort(pValues.begin(), pValues.end());
  return pValues.empty() ? 0 : pValues[pValues.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform when QApplication is constructed, so this has to come before it.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication wApp(argc, argv);
  const int wCount = argc > 1 ? std::max(1, atoi(argv[1])) : 5000;
  TdtmData wData;
  Fill(wData.mdaUsers, wCount, 0);
  // Numbering goes on where the first table ended, so no user name is in both: 5000 users give 50
  // monitored ones, user5000 to user5049.
  Fill(wData.mdaMonitoredUsers, std::max(1, wCount / 100), wCount);

  QElapsedTimer wTimer;
  wTimer.start();
  TfrmUserSelect wDialog(wData);
  wDialog.show();
  QApplication::processEvents();
  const double wOpenMs = double(wTimer.nsecsElapsed()) / 1e6;

  // typed one character at a time, then erased, each with the repaint
  const QString wFilter = QStringLiteral("kovacs cec");
  // Ten characters typed and ten erased make 20 samples.
  std::vector<double> wKeystrokes;
  QString wText;
  const auto wType = [&](const QString& pText) {
    wTimer.restart();
    wDialog.edtUsersFilter->setText(pText);
    QApplication::processEvents();
    wKeystrokes.push_back(double(wTimer.nsecsElapsed()) / 1e6);
  };
  for (const QChar wChar : wFilter)
    wType(wText += wChar);
  // Counted while the whole filter is still in the field; erasing it brings back the longer list.
  const int wShown = wDialog.grdUsers->model()->rowCount();
  while (!wText.isEmpty()) {
    wText.chop(1);
    wType(wText);
  }
  std::printf(
      "users %d\nopen_ms %.1f\nfilter_keystroke_median_ms %.2f\nfilter_keystroke_max_ms %.2f\n"
      "shown_for_filter %d\n",
      wCount, wOpenMs, Median(wKeystrokes), *std::max_element(wKeystrokes.begin(), wKeystrokes.end()), wShown);
  return wShown > 0 ? 0 : 1;
}
