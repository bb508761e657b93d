/*
 * Shows a label in link style and opens its URL on a left click. IsOpenableLink decides both the
 * look, in setUrl, and the action, in open(), so a refused link gets neither hand cursor nor
 * tooltip. Opening goes through the opener shared by the whole process, or the desktop's when that
 * is empty.
 */
#include "platform/widgets/link_label.h"

#include <QDesktopServices>
#include <QMouseEvent>

namespace brelvane {

namespace {

UrlOpener& CurrentOpener() {
  static UrlOpener opener;
  return opener;
}

}  // namespace

UrlOpener SetUrlOpener(UrlOpener opener) {
  // The moved-from function is left in an unspecified state, so it must be assigned again before
  // anyone calls it.
  UrlOpener previous = std::move(CurrentOpener());
  CurrentOpener() = std::move(opener);
  return previous;
}

bool IsOpenableLink(const QUrl& url) {
  if (!url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
    return !url.host().isEmpty();
  }
  // For "mailto:a@b" the path is "a@b"; a bare "mailto:" has no "@" and is refused.
  if (scheme == QLatin1String("mailto")) return url.path().contains(QLatin1Char('@'));
  return false;
}

LinkLabel::LinkLabel(const QString& text, const QUrl& url, QWidget* parent) : QLabel(text, parent) {
  QFont underlined = font();
  underlined.setUnderline(true);
  setFont(underlined);
  QPalette colours = palette();
  colours.setColor(QPalette::WindowText, Qt::blue);
  setPalette(colours);
  setUrl(url);
}

void LinkLabel::setUrl(const QUrl& url) {
  url_ = url;
  if (IsOpenableLink(url_)) {
    setCursor(Qt::PointingHandCursor);
    setToolTip(url_.toString());
  } else {
    unsetCursor();
    setToolTip(QString());
  }
}

bool LinkLabel::open() const {
  if (!IsOpenableLink(url_)) return false;
  const UrlOpener& opener = CurrentOpener();
  return opener ? opener(url_) : QDesktopServices::openUrl(url_);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    open();
    event->accept();
    return;
  }
  QLabel::mouseReleaseEvent(event);
}

}  // namespace brelvane
