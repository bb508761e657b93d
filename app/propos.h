// The about window ProposForm: the logo, who made the program, nine qualification lines shown
// one after another, and links to the web site and for writing an e-mail. Caption-less; a
// right-click closes it. The texts are set when the program is configured (about_texts.h).
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QLabel;

namespace brelvane {

class GradientPanel;
class LinkLabel;
class TextFader;
class TitleBar;
class WindowSnap;

struct AboutTexts {
  QString author;
  QString specialty;
  QStringList qualifications;
  QString webSite;  // a web address, https://...
  QString email;    // an address, without mailto:
};

// The texts this build was configured with.
AboutTexts ConfiguredAboutTexts();

class ProposForm : public QDialog {
 public:
  explicit ProposForm(const AboutTexts& texts = ConfiguredAboutTexts(), QWidget* parent = nullptr);

  // Opening the context menu closes the window.
  void PopupMenu1Popup();

  TitleBar* TitleBar1;
  WindowSnap* WindowSnap1;
  GradientPanel* LogoBand;
  GradientPanel* Strip;
  QLabel* DevelopedBy;
  QLabel* AuthorLabel;
  QLabel* SpecialtyLabel;
  TextFader* Qualifications;
  QLabel* SiteCaption;
  LinkLabel* SiteLink;
  QLabel* MailCaption;
  LinkLabel* MailLink;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
};

}  // namespace brelvane
