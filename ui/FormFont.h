#pragma once

#include <QFont>
#include <QStringList>

// Fonts by family, with a close fallback: the station's forms name the
// classic families they were drawn with.

// The first installed family of the list, else the platform's sans-serif.
QFont FormFont(const QStringList& pFamilies, int pPointSize);
