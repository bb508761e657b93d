// How a typed name is compared with the names of the exam table: letter by letter, whatever
// the case and the accents ("eti" stands for ETIENNE, Étienne and ÉTIENNE alike), every other
// character as it is; the first match is the first in the order of the table's name index.
//
//   DbfDataset::KeyPattern pattern = NamePattern(dbf1, QStringLiteral("eti"));
//   dbf1.seekKeyPattern(pattern);   // one search of NOM_IND, never a walk through the rows
#pragma once

#include <QChar>
#include <QString>

#include "dbf/dataset/dbf_dataset.h"

namespace brelvane {

// The letter a character stands for: its base letter in lower case (É, é, E give e), any
// other character itself.
QChar SearchLetter(QChar c);

// For each character of `typed`, the bytes of the table's code page that stand for the same
// letter. A character that no byte of the code page stands for allows nothing: no name can
// match.
DbfDataset::KeyPattern NamePattern(DbfDataset& table, const QString& typed);

}  // namespace brelvane
