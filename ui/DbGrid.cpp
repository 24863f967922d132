/*
 * Shows a user table in a grid through a proxy that can filter and sort by name without touching
 * the table's own order. Rows pass from the table through its model and the name filter to the
 * view, so a line on screen and a row of the table are different numbers and are mapped at each
 * crossing. The grid's focused line and the table's current record follow each other, with
 * FPicking breaking the circle. The filter and the sort share a cache of folded texts and
 * collation keys, built when a row is first needed.
 */
#include "ui/DbGrid.h"

#include "platform/MemTableModel.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QScopeGuard>

#include <algorithm>

TNameFilterModel::TNameFilterModel(TMemTableModel* pSource, QObject* pParent)
    : QSortFilterProxyModel(pParent),
      FSource(pSource),
      FCollator(HungarianCollator()),
      FFullName(pSource->ColumnOf(QStringLiteral("FULLNAME"))),
      FUserName(pSource->ColumnOf(QStringLiteral("USERNAME"))) {
  setSourceModel(pSource);
  // The cached keys live until the next reset of the source; after it they are built again as rows
  // are asked for.
  connect(pSource, &QAbstractItemModel::modelReset, this, [this] { FKeys.clear(); });
}

QCollator TNameFilterModel::HungarianCollator() {
  QCollator wCollator(QLocale(QLocale::Hungarian, QLocale::Hungary));
  wCollator.setNumericMode(true);  // "... 2" before "... 10"
  return wCollator;
}

bool TNameFilterModel::HasHungarianAlphabet() {
  // A plain collation puts "cs" among the c's; the Hungarian alphabet puts
  // it after every "c" followed by another letter.
  const QCollator wCollator = HungarianCollator();
  // Each pair tells the two orders apart. Plain collation compares the second letters and puts
  // "csa" before "cz" and "öa" before "oz"; where "cs" and "ö" are letters of their own, both
  // pairs turn round. Both must hold.
  return wCollator.compare(QStringLiteral("cz"), QStringLiteral("csa")) < 0 &&
         wCollator.compare(QStringLiteral("oz"), QStringLiteral("öa")) < 0;
}

// "Kovács" is decomposed into letters and a separate acute mark, the mark is dropped, and case
// folding gives "kovacs". Names and filter words both go through here, or they would not match.
QString TNameFilterModel::Fold(const QString& pText) {
  const QString wDecomposed = pText.normalized(QString::NormalizationForm_KD);
  QString wFolded;
  wFolded.reserve(wDecomposed.size());
  for (const QChar wChar : wDecomposed)
    if (!wChar.isMark())
      wFolded += wChar;
  return wFolded.toCaseFolded();
}

void TNameFilterModel::SetFilterText(const QString& pText) {
  // "  Kovács  CEC " becomes "kovacs" and "cec". Blank text gives an empty list, which lets all
  // rows through.
  const QStringList wWords = Fold(pText).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
  // A typed space that adds no word changes nothing, so the rows are not filtered again.
  if (wWords == FWords)
    return;
  FWords = wWords;
  invalidateFilter();
}

// Until this is called the proxy has no sort column and keeps the table's order. The column only
// switches sorting on; lessThan() compares by its own keys.
void TNameFilterModel::SortByFullName() {
  sort(FFullName, Qt::AscendingOrder);
}

// The returned reference stays good while other rows are added, because an unordered_map does not
// move its elements when it grows. lessThan() depends on this, as it holds two at once.
const TNameFilterModel::TKeys& TNameFilterModel::KeysOf(int pSourceRow) const {
  const TMemTable& wTable = FSource->Table();
  const int wRecId = wTable.RecIdAt(pSourceRow);
  auto wFound = FKeys.find(wRecId);
  if (wFound == FKeys.end()) {
    // The model's column 0 is the RecId, which is not among the table's fields, so a field's
    // number is one less than its column.
    const QString wFullName = wTable.FieldAt(pSourceRow, FFullName - 1);
    const QString wUserName = wTable.FieldAt(pSourceRow, FUserName - 1);
    // The line break keeps a filter word from matching across the two names: words are split at
    // white space and cannot contain it. Without it "annanagy" would find "Kis Anna" with login
    // "nagy1".
    wFound = FKeys
                 .emplace(wRecId, TKeys{Fold(wFullName) + u'\n' + Fold(wUserName), FCollator.sortKey(wFullName),
                                        FCollator.sortKey(wUserName)})
                 .first;
  }
  return wFound->second;
}

bool TNameFilterModel::filterAcceptsRow(int pSourceRow, const QModelIndex& pSourceParent) const {
  if (FWords.isEmpty() || pSourceParent.isValid())
    return true;
  // Words may stand in any order, in either name, and match inside a word; one that is missing
  // rejects the row.
  const QString& wText = KeysOf(pSourceRow).Folded;
  for (const QString& wWord : FWords)
    if (!wText.contains(wWord))
      return false;
  return true;
}

bool TNameFilterModel::lessThan(const QModelIndex& pLeft, const QModelIndex& pRight) const {
  const TKeys& wLeft = KeysOf(pLeft.row());
  const TKeys& wRight = KeysOf(pRight.row());
  // namesakes by login name, so that the order does not hang on the moves
  if (const int wOrder = wLeft.FullName.compare(wRight.FullName); wOrder != 0)
    return wOrder < 0;
  if (const int wOrder = wLeft.UserName.compare(wRight.UserName); wOrder != 0)
    return wOrder < 0;
  // Rows equal in both names keep the table's order, and a row is never less than itself, as
  // sorting requires.
  return pLeft.row() < pRight.row();
}

TDbGrid::TDbGrid(TMemTable& pTable, const QString& pCaption, QWidget* pParent)
    : QTableView(pParent), FModel(new TMemTableModel(pTable, this)), FView(new TNameFilterModel(FModel, this)) {
  setModel(FView);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // The header offers no sorting either; the order changes only through the proxy.
  setSortingEnabled(false);
  setWordWrap(false);
  verticalHeader()->hide();
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  horizontalHeader()->setSectionsMovable(false);
  horizontalHeader()->setSectionsClickable(false);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setSortIndicatorShown(false);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  horizontalHeader()->setStretchLastSection(false);
  setColumnHidden(0, true);  // RecId
  setColumnHidden(FModel->ColumnOf(QStringLiteral("USERNAME")), true);
  const int wFullName = FModel->ColumnOf(QStringLiteral("FULLNAME"));
  setColumnWidth(wFullName, 350);
  FModel->setHeaderData(wFullName, Qt::Horizontal, pCaption);

  QPalette wPalette = palette();
  // The focused window's highlight colours are copied to the inactive group, which the view would
  // otherwise paint in its own colours.
  for (QPalette::ColorRole wRole : {QPalette::Highlight, QPalette::HighlightedText})
    wPalette.setColor(QPalette::Inactive, wRole, wPalette.color(QPalette::Active, wRole));
  setPalette(wPalette);

  connect(FModel, &TMemTableModel::CurrentRowChanged, this, &TDbGrid::ShowCurrent);
  // Connected after setModel(), which gives the view a new selection model; a connection to the
  // earlier one would hear nothing.
  connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& pCurrent) {
    if (!pCurrent.isValid())
      return;
    // the view tells before it selects: a Ctrl or Shift click must not
    // come back as a single selection
    FPicking = true;
    const auto wDone = qScopeGuard([this] { FPicking = false; });
    FModel->SetCurrentRow(FView->mapToSource(pCurrent).row());
  });
  // A reset wipes the view's focus and selection, so they are set again from the table's current
  // record.
  connect(FModel, &QAbstractItemModel::modelReset, this, [this] { ShowCurrent(FModel->Table().CurrentRow()); });
  connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& pIndex) {
    if (pIndex.isValid())
      Q_EMIT Chosen();
  });
  ShowCurrent(pTable.CurrentRow());
}

void TDbGrid::ShowLoginName(const QString& pCaption) {
  const int wFullName = FModel->ColumnOf(QStringLiteral("FULLNAME"));
  const int wUserName = FModel->ColumnOf(QStringLiteral("USERNAME"));
  setColumnHidden(wUserName, false);
  FModel->setHeaderData(wUserName, Qt::Horizontal, pCaption);
  QHeaderView* wHeader = horizontalHeader();
  // Only the visual order changes; column numbers used elsewhere stay valid. A login name left of
  // the full name ends up right after it: from places 1 and 3, the login name goes to 3 and the
  // full name slips to 2.
  wHeader->moveSection(wHeader->visualIndex(wUserName), wHeader->visualIndex(wFullName));
  wHeader->setSectionResizeMode(wFullName, QHeaderView::Stretch);
  setColumnWidth(wUserName, 130);
}

std::vector<int> TDbGrid::SelectedRecIds() const {
  QModelIndexList wLines = selectionModel()->selectedRows();
  // The selection model promises no order, so the lines are sorted as shown before they are mapped
  // to the table's rows.
  std::sort(wLines.begin(), wLines.end(),
            [](const QModelIndex& pLeft, const QModelIndex& pRight) { return pLeft.row() < pRight.row(); });
  std::vector<int> wRecIds;
  wRecIds.reserve(size_t(wLines.size()));
  for (const QModelIndex& wLine : wLines)
    wRecIds.push_back(FModel->Table().RecIdAt(FView->mapToSource(wLine).row()));
  return wRecIds;
}

bool TDbGrid::HasSelectedUser() const {
  const TMemTable& wTable = FModel->Table();
  const int wUserName = FModel->ColumnOf(QStringLiteral("USERNAME")) - 1;
  // by ranges: a selection of thousands is looked at on every idle turn
  for (const QItemSelectionRange& wRange : selectionModel()->selection())
    for (int wLine = wRange.top(); wLine <= wRange.bottom(); ++wLine) {
      // Column 0 is hidden but still has valid indexes, and the mapping needs just the row. The
      // search ends at the first login name found.
      const int wRow = FView->mapToSource(FView->index(wLine, 0)).row();
      if (wRow >= 0 && !wTable.FieldAt(wRow, wUserName).isEmpty())
        return true;
    }
  return false;
}

void TDbGrid::SelectLine(int pLine) {
  if (pLine < 0 || pLine >= FView->rowCount())
    return;
  // The index is on the full name because scrollTo() ignores an index in a hidden column. Moving
  // the focus here also moves the table's current record.
  const QModelIndex wIndex = FView->index(pLine, FModel->ColumnOf(QStringLiteral("FULLNAME")));
  selectionModel()->setCurrentIndex(wIndex, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  scrollTo(wIndex);
}

void TDbGrid::keyPressEvent(QKeyEvent* pEvent) {
  if ((pEvent->key() == Qt::Key_Return || pEvent->key() == Qt::Key_Enter) &&
      isSignalConnected(QMetaMethod::fromSignal(&TDbGrid::Chosen))) {
    if (currentIndex().isValid())
      Q_EMIT Chosen();
    // Accepted even with no focused line, so that Enter does not travel on to the parent, where it
    // could press a dialog's default button.
    pEvent->accept();
    return;
  }
  QTableView::keyPressEvent(pEvent);
}

void TDbGrid::ShowCurrent(int pRow) {
  // While the operator picks, the table's answer to that same pick is ignored; a row outside the
  // model is ignored too.
  if (FPicking || pRow < 0 || pRow >= FModel->rowCount()) {
    return;
  }
  const QModelIndex wIndex = FView->mapFromSource(FModel->index(pRow, FModel->ColumnOf(QStringLiteral("FULLNAME"))));
  // filtered out; or the operator's own pick, whose selection may hold more lines
  if (!wIndex.isValid() || (currentIndex().row() == wIndex.row() && selectionModel()->isRowSelected(wIndex.row(), {})))
    return;
  // This raises currentRowChanged in turn, which hands the same row back to the table; FPicking
  // stops it from coming round again.
  selectionModel()->setCurrentIndex(wIndex, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  scrollTo(wIndex);
}
