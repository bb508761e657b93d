// The four 22 x 22 pictures of the list window's buttons, drawn for this program: two
// overlapping sheets (copy), a floppy disk (save), a printer (print) and a power switch
// (close). They are painted here, with an alpha channel, so this file is their source.
#pragma once

#include <QImage>

namespace brelvane {

QImage CopyPicture();
QImage FloppyPicture();
QImage PrinterPicture();
QImage PowerPicture();

}  // namespace brelvane
