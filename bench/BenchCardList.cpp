// The main window's card list over a busy day: a journal with a day of
// cards (and the day before as full), the time from switching to the
// "Kártyák" page to the first paint of its table, and from there to the
// paint of the day's last row, page by page as the view asks for them;
// beside them the plain SELECT of the same rows and the journal's query
// that turns them all into entries.
//   bench-card-list [cards] [reps]   (10000 and 5 by default; offscreen)
// key=value lines, one sample a run: card_list_*_sample_s.

#include "data/CardJournal.h"
#include "data/dmData.h"
#include "platform/AppPaths.h"
#include "platform/Database.h"
#include "ui/CardList.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>

namespace {

// The state words of a day: nearly all reported, a few of everything else.
const char* StateOf(int pIndex) {
  static const char* const cStates[] = {"waiting", "submitted", "printed", "uncertain", "closed"};
  return pIndex % 50 == 0 ? cStates[(pIndex / 50) % 5] : "reported";
}

// pCount cards whose last changes spread over pDay (up to now, for today),
// written in one transaction.
void FillDay(TDatabase& pDb, const QDate& pDay, int pCount) {
  const QDateTime wStart = pDay.startOfDay();
  const QDateTime wEnd = std::min(pDay.addDays(1).startOfDay(), QDateTime::currentDateTime());
  const qint64 wStep = std::max<qint64>(1, wStart.msecsTo(wEnd) / (pCount + 1));
  TTransaction wTransaction(pDb);
  TStatement wInsert(pDb,
                     "INSERT INTO cards (attachment_id, state, printer, job_id, mark, job_name, first_seen_at,"
                     " listed_at, first_listed_at, sent_at, changed_at, user_name, last_error)"
                     " VALUES (?1, ?2, 'ZentavoCard', ?3, ?4, ?4, ?5, ?5, ?5, ?5, ?5, ?6, ?7)");
  for (int i = 0; i < pCount; ++i) {
    const QString wWhen = wStart.addMSecs(wStep * (i + 1)).toUTC().toString(Qt::ISODateWithMs);
    const QString wState = QString::fromLatin1(StateOf(i));
    wInsert.Reset();
    wInsert.Bind(1, pDay.toString(QStringLiteral("yyMMdd")) + QString::number(100000 + i))
        .Bind(2, wState)
        .Bind(3, qint64(1000 + i))
        .Bind(4, QStringLiteral("zentavo-%1").arg(i))
        .Bind(5, wWhen)
        .Bind(6, QStringLiteral("user%1").arg(i % 40))
        .Bind(7, wState == u"closed" || wState == u"uncertain" ? QStringLiteral("a nyomtató törölte a feladatot")
                                                               : QString())
        .Run();
  }
  wTransaction.Commit();
}

double Seconds(const QElapsedTimer& pTimer) {
  return double(pTimer.nsecsElapsed()) / 1e9;
}

// Counts the paints of a widget.
class TPaintCounter : public QObject {
public:
  int Paints = 0;
  bool eventFilter(QObject* pObject, QEvent* pEvent) override {
    if (pEvent->type() == QEvent::Paint)
      ++Paints;
    return QObject::eventFilter(pObject, pEvent);
  }
};

// Runs the event loop until pCounter saw a paint more than pBefore; the
// paint is done when the events it came with are.
bool WaitForPaint(const TPaintCounter& pCounter, int pBefore) {
  QElapsedTimer wLimit;
  wLimit.start();
  while (pCounter.Paints <= pBefore) {
    if (wLimit.hasExpired(10000))
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication wApp(argc, argv);
  const int wCards = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;
  const int wReps = argc > 2 ? std::max(1, atoi(argv[2])) : 5;

  QTemporaryDir wDir;
  TAppPaths::SetExePath(wDir.path() + QStringLiteral("/Zentavo"));
  const QDate wToday = QDate::currentDate();
  { TCardJournal wJournal(TdtmData::JournalFileName(), 0600); }
  {
    TDatabase wDb(TdtmData::JournalFileName(), false);
    FillDay(wDb, wToday.addDays(-1), wCards);
    FillDay(wDb, wToday, wCards);
  }
  std::printf("card_list_cards=%d\n", wCards);

  int wFailed = 0;
  for (int r = 0; r < wReps; ++r) {
    // The plain query of the day's rows, every column read as text.
    {
      TDatabase wDb(TdtmData::JournalFileName(), false);
      QElapsedTimer wTimer;
      wTimer.start();
      TStatement wQuery(wDb,
                        "SELECT attachment_id, state, printer, job_id, mark, last_error, changed_at, job_name,"
                        " job_state, job_reasons, job_started, decision, overdue_logged, sent_at, printed_at,"
                        " listed_at, first_listed_at, user_name FROM cards WHERE changed_at >= ?1 AND changed_at < ?2"
                        " ORDER BY changed_at DESC, attachment_id DESC");
      wQuery.Bind(1, wToday.startOfDay().toUTC().toString(Qt::ISODateWithMs))
          .Bind(2, wToday.addDays(1).startOfDay().toUTC().toString(Qt::ISODateWithMs));
      int wRows = 0;
      while (wQuery.Step()) {
        for (int c = 0; c < 18; ++c)
          (void)wQuery.Text(c);
        ++wRows;
      }
      std::printf("card_list_select_sample_s=%.6f\n", Seconds(wTimer));
      if (wRows != wCards)
        ++wFailed;
    }

    TdtmData wData;
    {
      // The journal's own query, as the list asks it.
      QElapsedTimer wTimer;
      wTimer.start();
      const size_t wRows = wData.ViewJournal()->DayCards(wToday).size();
      std::printf("card_list_day_cards_sample_s=%.6f\n", Seconds(wTimer));
      if (wRows != size_t(wCards))
        ++wFailed;
    }

    // The window's right side: the log first, the card list behind it.
    QTabWidget wTabs;
    wTabs.resize(511, 384);
    wTabs.addTab(new QPlainTextEdit, QStringLiteral("Napló"));
    auto* wPage = new TCardListPage(wData);
    wTabs.addTab(wPage, QStringLiteral("Kártyák"));
    wTabs.show();
    if (!QTest::qWaitForWindowExposed(&wTabs)) {
      std::printf("failed\n");
      return 1;
    }
    TPaintCounter wCounter;
    wPage->grdKartyak->viewport()->installEventFilter(&wCounter);

    QElapsedTimer wTimer;
    wTimer.start();
    wTabs.setCurrentWidget(wPage);
    const bool wPainted = WaitForPaint(wCounter, 0);
    std::printf("card_list_first_paint_sample_s=%.6f\n", Seconds(wTimer));
    if (!wPainted || wPage->Model->rowCount() != std::min(wCards, int(TCardListModel::PageRows)))
      ++wFailed;

    // Down to the day's last row as the operator's scrolling takes it: at
    // the bottom the view asks for the next page, until there is none.
    wTimer.restart();
    int wPaints = wCounter.Paints;
    for (int i = 0; i <= wCards / TCardListModel::PageRows + 1; ++i) {
      wPaints = wCounter.Paints;
      wPage->grdKartyak->scrollToBottom();
      QCoreApplication::processEvents();
      if (!wPage->Model->canFetchMore(QModelIndex()))
        break;
    }
    // The last scroll's paint, unless it came with its events already.
    wPage->grdKartyak->scrollToBottom();
    const bool wScrolled = WaitForPaint(wCounter, wPaints) && wPage->Model->rowCount() == wCards;
    std::printf("card_list_scroll_end_sample_s=%.6f\n", Seconds(wTimer));
    const QModelIndex wLast = wPage->Model->index(wCards - 1, TCardListModel::ColumnId);
    if (!wScrolled || !wPage->grdKartyak->viewport()->rect().intersects(wPage->grdKartyak->visualRect(wLast)))
      ++wFailed;
  }
  std::printf("card_list_failed=%d\n", wFailed);
  TAppPaths::SetExePath(QString());
  return wFailed == 0 ? 0 : 1;
}
