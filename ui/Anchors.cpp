/*
 * Moves or stretches controls when their parent is resized. Anchor records the gaps to the
 * parent's right and bottom edges and watches the parent; each resize event then makes Apply
 * rebuild the geometry from those gaps.
 */
#include "ui/Anchors.h"

#include <QEvent>

void TAnchors::Anchor(QWidget* pControl, int pAnchors) {
  QWidget* wParent = pControl->parentWidget();
  const QRect wPlace = pControl->geometry();
  // QRect::right() is left + width - 1, hence the extra 1. A control at 300, 80 wide, in a parent
  // of 400 has right() 379 and a gap of 20.
  FEntries.push_back(
      {pControl, pAnchors, wParent->width() - wPlace.right() - 1, wParent->height() - wPlace.bottom() - 1});
  wParent->installEventFilter(this);
}

void TAnchors::Refresh(QWidget* pControl) {
  for (TEntry& wEntry : FEntries) {
    if (wEntry.Control != pControl)
      continue;
    const QWidget* wParent = pControl->parentWidget();
    wEntry.Right = wParent->width() - pControl->geometry().right() - 1;
    wEntry.Bottom = wParent->height() - pControl->geometry().bottom() - 1;
  }
}

void TAnchors::Apply(const TEntry& pEntry) {
  const QWidget* wParent = pEntry.Control->parentWidget();
  QRect wPlace = pEntry.Control->geometry();
  const int wRight = wParent->width() - pEntry.Right;     // one past the right edge
  const int wBottom = wParent->height() - pEntry.Bottom;  // one past the bottom edge
  // If that parent grows to 500, wRight is 480: with both anchors the width becomes 180, with
  // akRight alone the control moves to 400.
  if (pEntry.Anchors & akRight) {
    if (pEntry.Anchors & akLeft)
      wPlace.setWidth(wRight - wPlace.left());
    else
      wPlace.moveLeft(wRight - wPlace.width());
  }
  if (pEntry.Anchors & akBottom) {
    if (pEntry.Anchors & akTop)
      wPlace.setHeight(wBottom - wPlace.top());
    else
      wPlace.moveTop(wBottom - wPlace.height());
  }
  pEntry.Control->setGeometry(wPlace);
}

bool TAnchors::eventFilter(QObject* pWatched, QEvent* pEvent) {
  if (pEvent->type() == QEvent::Resize)
    for (const TEntry& wEntry : FEntries)
      if (wEntry.Control->parentWidget() == pWatched)
        Apply(wEntry);
  return QObject::eventFilter(pWatched, pEvent);
}
