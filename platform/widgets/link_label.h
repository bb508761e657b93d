// A label that opens a link when clicked: a web page in the browser ("https://..."), or a new
// message in the mail program ("mailto:..."). Only http, https and mailto links are opened;
// a label with any other link shows its text and does nothing.
//
//   auto* site = new LinkLabel(QStringLiteral("www.example.invalid"),
//                              QUrl(QStringLiteral("https://www.example.invalid/")), window);
//
// Links open through one replaceable function, so that tests see what would be opened.
#pragma once

#include <QLabel>
#include <QUrl>
#include <functional>

namespace brelvane {

using UrlOpener = std::function<bool(const QUrl&)>;
// Replaces the function that opens links (the desktop's by default); returns the previous one.
// An empty function puts the desktop's back.
UrlOpener SetUrlOpener(UrlOpener opener);

// Whether a link may be opened: http or https with a host, or mailto with an address.
bool IsOpenableLink(const QUrl& url);

class LinkLabel : public QLabel {
 public:
  LinkLabel(const QString& text, const QUrl& url, QWidget* parent = nullptr);

  QUrl url() const { return url_; }
  void setUrl(const QUrl& url);
  // Opens the link now; false when it may not be opened or opening failed.
  bool open() const;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QUrl url_;
};

}  // namespace brelvane
