#pragma once
// The program's templates, and an empty page that stands in for the connection page at index 0, so
// that the status and advanced pages can be shown without a discovery first.

#include "App/Resources.h"
#include "Wizard/DialogTemplate.h"

namespace qmd416test {

inline void RegisterTemplatesWithStandIn(int nStandInId) {
    AppResources::Register();
    DialogTemplate page;
    page.nID = nStandInId;
    page.cx = 410;
    page.cy = 271;
    page.nStyle = Dlg::Child | Dlg::Disabled;
    Resources::RegisterTemplate(page);
}

} // namespace qmd416test
