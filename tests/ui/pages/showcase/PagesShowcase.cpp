// Shows the status page (or, with --advanced, the advanced page) inside the main dialog against the
// in-process simulated instrument, for a look on a real display. With --shot PATH it saves the
// window as an image after --wait milliseconds (default 3000) and ends.
//
//   ui_pages_showcase [--advanced] [--shot PATH] [--wait MS]

#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <cstring>
#include <memory>
#include <string>

#include "App/AdvancedPage.h"
#include "App/QMD416Dlg.h"
#include "App/QMD416Page.h"
#include "App/ResourceIds.h"
#include "App/Resources.h"
#include "Wizard/DialogTemplate.h"
#include "support/ProgramOnSimUsb.h"
#include "support/StandInPage.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    bool bAdvanced = false;
    std::string shot;
    int nWaitMs = 3000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--advanced") == 0) {
            bAdvanced = true;
        } else if (std::strcmp(argv[i], "--shot") == 0 && i + 1 < argc) {
            shot = argv[++i];
        } else if (std::strcmp(argv[i], "--wait") == 0 && i + 1 < argc) {
            nWaitMs = std::max(0, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--advanced] [--shot PATH] [--wait MS]\n", argv[0]);
            return 2;
        }
    }

    qmd416test::RegisterTemplatesWithStandIn(990);

    qmd416test::CProgramOnSimUsb program(990);
    if (!program.Connected()) {
        std::fprintf(stderr, "the simulated instrument did not connect\n");
        return 1;
    }
    CQMD416Dlg& dlg = program.dlg;
    CQMD416Page& status = program.status;
    CAdvancedPage& advanced = program.advanced;

    QTimer::singleShot(0, [&] {
        dlg.SetActivePageByIndex(1);
        status.SetDlgItemText(3004, "QMD416 - S/N 1234");
        status.SetDlgItemText(3005, "USB - WinUSB");
        if (bAdvanced) {
            dlg.SetActivePageByIndex(2);
            advanced.OnCommand(5013);
            advanced.SetDlgItemText(5021, "Detector array 7 ch, bench 3");
        }
    });
    if (!shot.empty()) {
        QTimer::singleShot(nWaitMs, [&] {
            dlg.GetWindow()->grab().save(QString::fromLocal8Bit(shot.c_str()));
            dlg.EndDialog(0);
        });
    }
    return dlg.DoModal() < 0 ? 1 : 0;
}
