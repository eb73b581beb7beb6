#pragma once
// The program's templates, and an empty page that stands in for the connection page at index 0, so
// that the status and advanced pages can be shown without a discovery first.

#include "App/Resources.h"
#include "Wizard/DialogTemplate.h"

namespace qmd416test {

// The template of a page (a child of the wizard frame, disabled until shown), with no controls yet;
// the program's pages are 410 x 271.
inline DialogTemplate ChildPageTemplate(int nId, int cx = 410, int cy = 271) {
    DialogTemplate page;
    page.nID = nId;
    page.cx = cx;
    page.cy = cy;
    page.nStyle = Dlg::Child | Dlg::Disabled;
    return page;
}

inline void RegisterTemplatesWithStandIn(int nStandInId) {
    AppResources::Register();
    Resources::RegisterTemplate(ChildPageTemplate(nStandInId));
}

} // namespace qmd416test
