// The two pictures of the printed reports, drawn for this program: the decorative vertical
// strip (50 x 1100 pixels, white at both ends shading to olive in the middle) and the banner
// with the product name in olive-gold lettering (465 x 89 pixels). Both are made once and
// shared by every page of every run.
#pragma once

#include <memory>
#include <string>

#include "platform/report/report_template.h"

namespace brelvane {

class PictureGraphic;

std::shared_ptr<const PictureGraphic> ReportStripPicture();
std::shared_ptr<const PictureGraphic> ReportBannerPicture();

// What the banner says, written in its place by the file kinds that hold no picture.
inline constexpr const char* kBannerText = "BRELVANE";
// The banner's lettering as a text: large, bold, olive gold, centred in the banner's box.
ReportFont BannerTextFont();

// Texts of the last two lines of the reports: the author's credit and the version with the
// rights notice. The program sets them from its about texts; these are the defaults.
struct ReportCredits {
  std::string authorLine = "Logiciel développé par l'équipe BRELVANE";
  std::string versionLine = "BRELVANE version 2.0 - Tous droits réservés";
};

// The frame of every page of a report in rows (the exam list, a patient's history): the page
// footer with the two credit lines and the strip down the left edge.
void AddCreditsFooterAndStrip(ReportTemplate& t, const ReportCredits& credits);

}  // namespace brelvane
