/*
 * Shows the cards of one local day from the card journal in a table model, with a page widget that
 * picks the day and acts on rows. Cycle progress reaches the page through CardsChanged(), which
 * starts a short timer; its tick runs RefreshCards(), and the model then merges the changed rows
 * or starts over on a new day. SetDay() has to read a first page before Refresh() can work in
 * steps, because both rely on the mark in FSeenUpTo. Decisions and log lookups start from a row
 * but carry the card's id, since rows move while a menu or dialog is open.
 */
#include "ui/CardList.h"

#include "data/ActivityLog.h"
#include "data/MonitoredUsers.h"
#include "data/dmData.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/RegionalFormats.h"
#include "platform/TextLines.h"
#include "ui/Application.h"
#include "ui/Decisions.h"

#include <QBrush>
#include <QComboBox>
#include <QDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// What the list shows of a row: a change of any of these is a change of the row.
bool SameLook(const TCardEntry& pA, const TCardEntry& pB) {
  // AttachId is left out because Take() compares entries it has already matched by id. The full
  // name is not part of an entry, so Refresh() repaints that column separately.
  return pA.ChangedAt == pB.ChangedAt && pA.State == pB.State && pA.Decision == pB.Decision &&
         pA.LastError == pB.LastError && pA.JobId == pB.JobId && pA.Printer == pB.Printer && pA.UserName == pB.UserName;
}

// The message of a log line: what follows the stamp.
QStringView Message(const QString& pLine) {
  // Only the first dash splits the line: "10:00 - a - b" gives "a - b". The result is a view into
  // pLine and must not outlive it.
  const qsizetype wDash = pLine.indexOf(QStringLiteral(" - "));
  return wDash < 0 ? QStringView(pLine) : QStringView(pLine).mid(wDash + 3);
}

// The text names the card: its id stands there whole, not inside a longer
// number or word.
bool Names(QStringView pText, const QString& pAttachId) {
  // An empty id would be found at position 0 of any text, so it is turned away first.
  if (pAttachId.isEmpty())
    return false;
  // A hit inside a longer number does not end the search. For id "123" in "card 1234, 123" the hit
  // at 5 is followed by "4" and fails; the one at 11 has a space before it and the end of the text
  // after it, so it counts.
  for (qsizetype i = pText.indexOf(pAttachId); i >= 0; i = pText.indexOf(pAttachId, i + 1)) {
    const qsizetype wEnd = i + pAttachId.size();
    const bool wOpen = i == 0 || !pText[i - 1].isLetterOrNumber();
    const bool wClosed = wEnd >= pText.size() || !pText[wEnd].isLetterOrNumber();
    if (wOpen && wClosed)
      return true;
  }
  return false;
}

// The Hungarian locale is fixed here, so the weekday does not follow the system's language: 5
// March 2024 reads "2024. 03. 05., kedd".
QString DayText(const QDate& pDay) {
  return QLocale(QLocale::Hungarian).toString(pDay, QStringLiteral("yyyy. MM. dd., dddd"));
}

}  // namespace

// --- the model ---

TCardListModel::TCardListModel(TdtmData& pData, QObject* pParent) : QAbstractTableModel(pParent), FData(pData) {}

// The journal is borrowed from FData, not owned. Null means there is nothing to read from now, and
// the callers test for it before each use.
TCardJournal* TCardListModel::Journal() const {
  try {
    return FData.ViewJournal();
  } catch (const std::exception&) {
    // A journal that cannot be opened says why when monitoring starts.
    return nullptr;
  }
}

QString TCardListModel::StateText(const TCardEntry& pEntry) {
  switch (pEntry.State) {
    case TCardState::Waiting:
      // The last try failed; it is tried again when the service lists it.
      return pEntry.LastError.isEmpty() ? QStringLiteral("várakozik") : QStringLiteral("nem sikerült");
    // The operator sees one text for both steps; handing the job over and having handed it over
    // are not told apart in the list.
    case TCardState::Submitting:
    case TCardState::Submitted: return QStringLiteral("nyomtatás alatt");
    case TCardState::Printed: return QStringLiteral("kinyomtatva");
    case TCardState::Reported: return QStringLiteral("megjelölve");
    case TCardState::Uncertain: return QStringLiteral("döntésre vár");
    case TCardState::Closed: return QStringLiteral("nem sikerült");
  }
  // Reached only by a value that none of the cases lists; the cell is then empty.
  return QString();
}

// The bold font, the warning colour, the context menu and the extra look in Refresh() all hang on
// this test. A row stops waiting as soon as a decision is recorded, even while its state is still
// Uncertain.
bool TCardListModel::AwaitsDecision(const TCardEntry& pEntry) {
  return pEntry.State == TCardState::Uncertain && pEntry.Decision == TCardDecision::None;
}

void TCardListModel::ReadUserNames() {
  // Cleared first, so that a user no longer in the table does not keep a name here.
  FFullNames.clear();
  // Read without the table's cursor: a cycle may be reading it on its thread.
  for (const auto& [wUserName, wFullName] : UserRows(FData.mdaMonitoredUsers))
    FFullNames.insert(wUserName, wFullName);
}

// Everything that describes the old day is dropped before the journal is touched. If the read then
// fails, the model is empty with FRead false, and the next Refresh() tries the whole day again.
void TCardListModel::SetDay(const QDate& pDay) {
  beginResetModel();
  FDay = pDay;
  FRows.clear();
  FSeenUpTo = QDateTime();
  FRead = false;
  FMore = false;
  ReadUserNames();
  if (TCardJournal* wJournal = Journal()) {
    try {
      // The mark first: a change made while the day is read is asked for again.
      FSeenUpTo = wJournal->LastChange();
      FRows = wJournal->DayCards(pDay, PageRows);
      // A full page is taken as a sign that more may follow. A day of exactly 500 cards therefore
      // costs one more read, which comes back empty and ends the paging; 1200 cards come as 500,
      // 500 and 200.
      FMore = FRows.size() == size_t(PageRows);
      if (FMore)
        FPageEnd = FRows.back();
      // Set last, so that a throw from any of the reads above leaves the day marked as unread.
      FRead = true;
    } catch (const std::exception&) {
      FRows.clear();
      FMore = false;
    }
  }
  // Reached after a failed read too, because the reset has to be closed for the views to use the
  // model again.
  endResetModel();
}

// The table is flat: a valid parent is a cell, and cells have no children.
bool TCardListModel::canFetchMore(const QModelIndex& pParent) const {
  return !pParent.isValid() && FMore;
}

void TCardListModel::fetchMore(const QModelIndex& pParent) {
  TCardJournal* wJournal = Journal();
  if (pParent.isValid() || !FMore || !wJournal)
    return;
  std::vector<TCardEntry> wPage;
  // Read before the insert is announced: the number of rows must be known by then, and a throw
  // between the begin and end calls would leave the insert open. On failure FMore and FPageEnd
  // stay as they were, so the same page is asked for again.
  try {
    wPage = wJournal->DayCards(FDay, PageRows, &FPageEnd);
  } catch (const std::exception&) {
    return;  // asked again when the view scrolls
  }
  FMore = wPage.size() == size_t(PageRows);
  // With no rows the last index would lie before the first, which beginInsertRows does not allow.
  if (wPage.empty())
    return;
  // Copied before the rows are moved out of wPage below. The mark is kept apart from FRows because
  // Take() may move or remove the row that was last.
  FPageEnd = wPage.back();
  // With 500 rows loaded and 200 read, the new ones are 500 to 699.
  beginInsertRows(QModelIndex(), rowCount(), rowCount() + int(wPage.size()) - 1);
  FRows.insert(FRows.end(), std::make_move_iterator(wPage.begin()), std::make_move_iterator(wPage.end()));
  endInsertRows();
}

// Two steps: first the changes are collected while FRows stays untouched, then Take() puts them in
// one by one. Taking them inside the loop over FRows would insert into and erase from the vector
// being walked.
void TCardListModel::Refresh() {
  if (!FRead) {
    // No journal at the last look (or it could not be read).
    SetDay(FDay);
    return;
  }
  TCardJournal* wJournal = Journal();
  if (!wJournal)
    return;
  ReadUserNames();
  try {
    // A row already seen may come again when its time equals the mark; Take() finds that it looks
    // the same and leaves it alone.
    std::vector<TCardEntry> wChanged = wJournal->ChangedSince(FSeenUpTo.isValid() ? FSeenUpTo : QDateTime());
    // A decision leaves the row's time as it was: the rows that wait for one
    // are looked at each time (a handful at most).
    for (const TCardEntry& wRow : FRows)
      if (AwaitsDecision(wRow))
        if (const std::optional<TCardEntry> wNow = wJournal->Find(wRow.AttachId))
          if (wNow->Decision != wRow.Decision && wNow->ChangedAt == wRow.ChangedAt)
            wChanged.push_back(*wNow);
    // Each new or later changed row goes to the top, so the order of wChanged decides the final
    // order: the last one taken stands first. Rows added for their decision alone keep their time,
    // and with it their place.
    for (const TCardEntry& wEntry : wChanged) {
      Take(wEntry);
      // The mark moves on for rows of other days as well, which Take() may pass over; otherwise
      // they would be asked for at each look.
      if (!FSeenUpTo.isValid() || wEntry.ChangedAt > FSeenUpTo)
        FSeenUpTo = wEntry.ChangedAt;
    }
  } catch (const std::exception&) {
    // Asked again at the next change.
  }
  // The names may have changed with the monitored users.
  if (!FRows.empty())
    Q_EMIT dataChanged(index(0, ColumnUser), index(rowCount() - 1, ColumnUser), {Qt::DisplayRole});
}

// Keeps FRows equal to the day's loaded cards, with the matching begin and end calls around each
// change of the vector so that views keep their selection and scroll position.
void TCardListModel::Take(const TCardEntry& pEntry) {
  // The day is the local one: a change at 23:30 UTC belongs to the next day where local time is an
  // hour ahead.
  const bool wOnDay = pEntry.ChangedAt.toLocalTime().date() == FDay;
  const int wRow = RowOf(pEntry.AttachId);
  // Not among the loaded rows: either new on this day, or on a page not fetched yet. Both go to
  // the top, as the change is recent.
  if (wRow < 0) {
    if (!wOnDay)
      return;
    beginInsertRows(QModelIndex(), 0, 0);
    FRows.insert(FRows.begin(), pEntry);
    endInsertRows();
    return;
  }
  if (!wOnDay) {
    // Its last change is on another day now.
    beginRemoveRows(QModelIndex(), wRow, wRow);
    FRows.erase(FRows.begin() + wRow);
    endRemoveRows();
    return;
  }
  // Nothing visible differs, so no signal is sent and nothing is repainted.
  if (SameLook(FRows[size_t(wRow)], pEntry))
    return;
  // Row 0 is excluded because it is in place already, and beginMoveRows refuses a move of a row
  // onto itself.
  if (pEntry.ChangedAt != FRows[size_t(wRow)].ChangedAt && wRow > 0) {
    // Changed last: newest first.
    beginMoveRows(QModelIndex(), wRow, wRow, QModelIndex(), 0);
    // Lifts one row to the front and shifts those above it down by one: with wRow 2, a b c d
    // becomes c a b d. The new contents are written only after the move is closed.
    std::rotate(FRows.begin(), FRows.begin() + wRow, FRows.begin() + wRow + 1);
    endMoveRows();
    Replace(0, pEntry);
  } else {
    // Either the row is on top already or its time is unchanged, as after a decision, so it stays
    // where it is.
    Replace(wRow, pEntry);
  }
}

void TCardListModel::Replace(int pRow, const TCardEntry& pEntry) {
  FRows[size_t(pRow)] = pEntry;
  // No roles are listed, so views fetch the font and background again along with the text; a
  // decided row loses its highlight this way.
  Q_EMIT dataChanged(index(pRow, 0), index(pRow, ColumnCount - 1));
}

// A scan from the top through the loaded rows; -1 can also mean that the card is on a page not
// fetched yet.
int TCardListModel::RowOf(const QString& pAttachId) const {
  const auto wFound =
      std::find_if(FRows.begin(), FRows.end(), [&](const TCardEntry& pRow) { return pRow.AttachId == pAttachId; });
  return wFound == FRows.end() ? -1 : int(wFound - FRows.begin());
}

// Counts the loaded rows, not the cards of the day; it grows as fetchMore() adds pages.
int TCardListModel::rowCount(const QModelIndex& pParent) const {
  return pParent.isValid() ? 0 : int(FRows.size());
}

int TCardListModel::columnCount(const QModelIndex& pParent) const {
  return pParent.isValid() ? 0 : ColumnCount;
}

QVariant TCardListModel::data(const QModelIndex& pIndex, int pRole) const {
  if (!pIndex.isValid() || pIndex.row() >= rowCount())
    return QVariant();
  const TCardEntry& wEntry = FRows[size_t(pIndex.row())];
  switch (pRole) {
    case Qt::DisplayRole:
    // The tooltip repeats the cell's text, so that one cut off by a narrow column can still be
    // read whole.
    case Qt::ToolTipRole:
      switch (pIndex.column()) {
        case ColumnTime: return TRegionalFormats::Current().FormatDateTime(wEntry.ChangedAt.toLocalTime());
        case ColumnId: return wEntry.AttachId;
        // A login name missing from the monitored users gives an empty cell, not the login name.
        case ColumnUser: return FFullNames.value(wEntry.UserName);
        case ColumnPrinter: return wEntry.Printer;
        // Zero or less is shown as no job at all.
        case ColumnJob: return wEntry.JobId > 0 ? QString::number(wEntry.JobId) : QString();
        case ColumnState: return StateText(wEntry);
        case ColumnError: return wEntry.LastError;
        default: return QVariant();
      }
    case Qt::FontRole:
      if (AwaitsDecision(wEntry)) {
        QFont wFont;
        wFont.setBold(true);
        return wFont;
      }
      return QVariant();
    case Qt::BackgroundRole:
      // The colour of a warning: the operator has to act on it.
      return AwaitsDecision(wEntry) ? QVariant(QBrush(QColor(255, 224, 140))) : QVariant();
    // The id is given for a cell of any column, so the caller need not find the id column first.
    case Qt::UserRole: return wEntry.AttachId;
    default: return QVariant();
  }
}

QVariant TCardListModel::headerData(int pSection, Qt::Orientation pOrientation, int pRole) const {
  if (pOrientation != Qt::Horizontal || pRole != Qt::DisplayRole)
    return QVariant();
  switch (pSection) {
    case ColumnTime: return QStringLiteral("Idő");
    case ColumnId: return QStringLiteral("Azonosító");
    case ColumnUser: return QStringLiteral("Felhasználó");
    case ColumnPrinter: return QStringLiteral("Nyomtató");
    case ColumnJob: return QStringLiteral("Feladat");
    case ColumnState: return QStringLiteral("Állapot");
    case ColumnError: return QStringLiteral("Utolsó hiba");
    default: return QVariant();
  }
}

// --- the page ---

TCardListPage::TCardListPage(TdtmData& pData, QWidget* pParent) : QWidget(pParent), FData(pData) {
  cmbKartyaNap = new QComboBox(this);
  cmbKartyaNap->setObjectName(QStringLiteral("cmbKartyaNap"));
  cmbKartyaNap->setAccessibleName(QStringLiteral("Nap"));
  cmbKartyaNap->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  auto* wDayLabel = new QLabel(QStringLiteral("&Nap:"), this);
  wDayLabel->setObjectName(QStringLiteral("lblKartyaNap"));
  wDayLabel->setBuddy(cmbKartyaNap);

  Model = new TCardListModel(FData, this);
  grdKartyak = new QTableView(this);
  grdKartyak->setObjectName(QStringLiteral("grdKartyak"));
  grdKartyak->setAccessibleName(QStringLiteral("Kártyák"));
  grdKartyak->setModel(Model);
  grdKartyak->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grdKartyak->setSelectionBehavior(QAbstractItemView::SelectRows);
  grdKartyak->setSelectionMode(QAbstractItemView::SingleSelection);
  // Tab leaves the grid for the next widget instead of walking through the cells.
  grdKartyak->setTabKeyNavigation(false);
  grdKartyak->setWordWrap(false);
  grdKartyak->setContextMenuPolicy(Qt::CustomContextMenu);
  grdKartyak->verticalHeader()->hide();
  // Rows of one height, so that a day of thousands is laid out without
  // measuring each.
  grdKartyak->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grdKartyak->verticalHeader()->setDefaultSectionSize(grdKartyak->fontMetrics().height() + 6);
  QHeaderView* wHeader = grdKartyak->horizontalHeader();
  wHeader->setSectionsMovable(false);
  wHeader->setHighlightSections(false);
  wHeader->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  wHeader->setStretchLastSection(true);
  // In the order of TColumn. The last column stretches to fill the grid, so its number gives way
  // to the space left.
  const int cWidths[TCardListModel::ColumnCount] = {115, 80, 110, 80, 50, 90, 150};
  for (int c = 0; c < TCardListModel::ColumnCount; ++c)
    grdKartyak->setColumnWidth(c, cWidths[c]);

  auto* wDay = new QHBoxLayout;
  wDay->addWidget(wDayLabel);
  wDay->addWidget(cmbKartyaNap);
  wDay->addStretch(1);
  auto* wLayout = new QVBoxLayout(this);
  wLayout->setContentsMargins(2, 2, 2, 2);
  wLayout->addLayout(wDay);
  wLayout->addWidget(grdKartyak, 1);

  tmrRefresh = new QTimer(this);
  tmrRefresh->setObjectName(QStringLiteral("tmrRefresh"));
  tmrRefresh->setSingleShot(true);
  // Progress comes many times a second while a card downloads: one look
  // for all that came meanwhile.
  tmrRefresh->setInterval(100);
  connect(tmrRefresh, &QTimer::timeout, this, [this] { TApplication::Guarded([this] { RefreshCards(); }); });

  // activated comes from the operator's choice only, not from setCurrentIndex, so refilling the
  // picker does not read a day.
  connect(cmbKartyaNap, &QComboBox::activated, this,
          [this] { TApplication::Guarded([this] { cmbKartyaNapChange(); }); });
  connect(grdKartyak, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pPos) { TApplication::Guarded([&] { grdKartyakContextMenu(pPos); }); });
  connect(grdKartyak, &QAbstractItemView::doubleClicked, this,
          [this](const QModelIndex& pIndex) { TApplication::Guarded([&] { grdKartyakDoubleClick(pIndex); }); });
}

void TCardListPage::showEvent(QShowEvent* pEvent) {
  QWidget::showEvent(pEvent);
  // Read when first shown, not with the window: the log is the first page.
  if (!FStale)
    return;
  FStale = false;
  ReadDays();
  // On the first show the model has no day yet, so the two differ and the day is read whole.
  // Later, with the same day, the changed rows are enough.
  if (Model->Day() != cmbKartyaNap->currentData().toDate())
    Model->SetDay(cmbKartyaNap->currentData().toDate());
  else
    Model->Refresh();
}

void TCardListPage::CardsChanged() {
  if (!isVisible()) {
    FStale = true;
    return;
  }
  // A running timer is not started again. With news every 30 ms a restart would push the look back
  // each time; this way it comes 100 ms after the first.
  if (!tmrRefresh->isActive())
    tmrRefresh->start();
}

void TCardListPage::RefreshCards() {
  // A tick still pending is dropped, since this look covers what it would have read.
  tmrRefresh->stop();
  const QDate wToday = TClock::Now().date();
  // Applies only while the picker follows today; an earlier day that the operator chose stays. An
  // invalid day means the page has not read anything yet.
  if (FOnToday && Model->Day().isValid() && Model->Day() != wToday) {
    // Past midnight: the new day.
    ReadDays();
    Model->SetDay(wToday);
    return;
  }
  Model->Refresh();
}

void TCardListPage::ReadDays() {
  const QDate wToday = TClock::Now().date();
  // While the picker follows today, the choice is the current date and not the stored one, which
  // is how midnight moves it on. An empty picker also starts at today.
  const QDate wChosen =
      FOnToday || !cmbKartyaNap->currentData().isValid() ? wToday : cmbKartyaNap->currentData().toDate();
  std::vector<QDate> wDays;
  try {
    if (TCardJournal* wJournal = FData.ViewJournal())
      wDays = wJournal->Days();
  } catch (const std::exception&) {
    // Today alone, until the journal can be read.
  }
  // Today is always there, cards or none.
  if (std::find(wDays.begin(), wDays.end(), wToday) == wDays.end())
    wDays.insert(wDays.begin(), wToday);
  // Newest first, which also makes index 0 the newest day for the fallback below.
  std::sort(wDays.begin(), wDays.end(), std::greater<>());
  // Clearing and refilling would otherwise announce passing selections to whoever listens to the
  // picker.
  const QSignalBlocker wQuiet(cmbKartyaNap);
  cmbKartyaNap->clear();
  for (const QDate& wDay : wDays)
    cmbKartyaNap->addItem(wDay == wToday ? DayText(wDay) + QStringLiteral(" (ma)") : DayText(wDay), wDay);
  const int wIndex = cmbKartyaNap->findData(wChosen);
  cmbKartyaNap->setCurrentIndex(wIndex >= 0 ? wIndex : 0);
  // Taken from what is really selected, as the chosen day may be gone from the list and the newest
  // taken instead.
  FOnToday = cmbKartyaNap->currentData().toDate() == wToday;
}

void TCardListPage::cmbKartyaNapChange() {
  const QDate wDay = cmbKartyaNap->currentData().toDate();
  // Choosing today turns the move at midnight on again; choosing another day turns it off.
  FOnToday = wDay == TClock::Now().date();
  Model->SetDay(wDay);
}

void TCardListPage::grdKartyakContextMenu(const QPoint& pPos) {
  const QModelIndex wIndex = grdKartyak->indexAt(pPos);
  if (!wIndex.isValid() || !TCardListModel::AwaitsDecision(Model->Entry(wIndex.row())))
    return;
  grdKartyak->selectRow(wIndex.row());
  // Copied, because a refresh may move or remove the row while the menu is open; the actions then
  // still act on the card that was clicked.
  const QString wId = Model->Entry(wIndex.row()).AttachId;
  // The pointer clears itself when the menu is destroyed, so this deletes either a menu still
  // alive or null, which does nothing.
  delete mnuKartya;
  mnuKartya = new QMenu(this);
  mnuKartya->setObjectName(QStringLiteral("mnuKartya"));
  mnuKartya->setAttribute(Qt::WA_DeleteOnClose);
  QAction* wPrinted = mnuKartya->addAction(QStringLiteral("Kinyomtatva"));
  wPrinted->setObjectName(QStringLiteral("actKinyomtatva"));
  wPrinted->setToolTip(QStringLiteral("A kártya kijött a nyomtatóból: nyomtatottként lesz megjelölve"));
  QAction* wReprint = mnuKartya->addAction(QStringLiteral("Újranyomtatás"));
  wReprint->setObjectName(QStringLiteral("actUjranyomtatas"));
  wReprint->setToolTip(QStringLiteral(
      "A kártya nem jött ki a nyomtatóból: a következő figyelés újra kinyomtatja, ha a szolgáltatás listázza"));
  connect(wPrinted, &QAction::triggered, this,
          [this, wId] { TApplication::Guarded([&] { Decide(wId, TCardDecision::Printed); }); });
  connect(wReprint, &QAction::triggered, this,
          [this, wId] { TApplication::Guarded([&] { Decide(wId, TCardDecision::Reprint); }); });
  // Without a nested event loop: a cycle's wait is not held up by an open menu.
  mnuKartya->popup(grdKartyak->viewport()->mapToGlobal(pPos));
}

void TCardListPage::Decide(const QString& pAttachId, TCardDecision pDecision) {
  // Whatever comes of it, the list and the window show the journal as it
  // is afterwards.
  TfrmDecisions::DecideCard(FData, pAttachId, pDecision);
  // Read at once instead of through the timer, so the row is up to date before DecisionMade is
  // heard.
  RefreshCards();
  Q_EMIT DecisionMade();
}

void TCardListPage::grdKartyakDoubleClick(const QModelIndex& pIndex) {
  if (pIndex.isValid())
    ShowCardLog(Model->Entry(pIndex.row()).AttachId);
}

void TCardListPage::ShowCardLog(const QString& pAttachId) {
  QStringList wLines;
  // The log is that of the day shown, not of today. Without a file the dialog still opens, with no
  // lines in it.
  const QString wFileName = TActivityLog::FileNameOf(Model->Day());
  if (TFileSystem::FileExists(wFileName)) {
    TTextLines wLog;
    wLog.LoadFromFile(wFileName);
    // The stamp is cut off before the search, so that digits of a date or time are not taken for
    // the card's id.
    for (const QString& wLine : wLog.Lines())
      if (Names(Message(wLine), pAttachId))
        wLines << wLine;
  }

  auto* wDialog = new QDialog(this, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  wDialog->setObjectName(QStringLiteral("frmKartyaNaplo"));
  // The dialog outlives this method, since open() returns at once; closing it, also through the
  // button's reject, destroys it.
  wDialog->setAttribute(Qt::WA_DeleteOnClose);
  wDialog->setWindowTitle(QStringLiteral("Kártya naplója: ") + pAttachId);
  wDialog->resize(640, 240);
  auto* wText = new QPlainTextEdit(wDialog);
  wText->setObjectName(QStringLiteral("mmoKartyaNaplo"));
  wText->setAccessibleName(wDialog->windowTitle());
  wText->setReadOnly(true);
  wText->setLineWrapMode(QPlainTextEdit::NoWrap);
  wText->setPlainText(wLines.join(u'\n'));
  auto* wClose = new QPushButton(QStringLiteral("Bezárás"), wDialog);
  wClose->setObjectName(QStringLiteral("btnBezaras"));
  wClose->setDefault(true);
  connect(wClose, &QPushButton::clicked, wDialog, &QDialog::reject);
  auto* wButtons = new QHBoxLayout;
  wButtons->addStretch(1);
  wButtons->addWidget(wClose);
  auto* wLayout = new QVBoxLayout(wDialog);
  wLayout->addWidget(wText, 1);
  wLayout->addLayout(wButtons);
  // Window-modal without a nested event loop, as the decisions are.
  wDialog->open();
}
