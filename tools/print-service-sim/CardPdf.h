#pragma once

#include <QByteArray>
#include <QString>

// What a demo card shows.
struct TCardFace {
  QString HolderName;
  QString UserName;
  QString CardId;
  QString Organization;
};

// A one-page PDF of CR80 size (85.6 x 54 mm, MediaBox 242.65 x 153.07 pt)
// with the holder's name, in the standard Helvetica fonts. Characters
// outside Windows-1252 other than the Hungarian double-acute letters
// (Őő Űű) come out as '?'.
QByteArray MakeCardPdf(const TCardFace& pFace);
