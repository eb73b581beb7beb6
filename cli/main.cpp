// qmd416ctl: the QMD416 controller for scripts and headless machines.

#include <QCoreApplication>

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "CtlArguments.h"
#include "CtlCommands.h"
#include "Platform/MessageBox.h"
#include "Status/QMD416Status.h"
#include "TerminalText.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Qt adopts the user's locale; numbers in every output keep the point.
    std::setlocale(LC_NUMERIC, "C");
    // No one is there to press a button: a box becomes a line on standard error, answered "No" or OK.
    Platform::SetMessageBoxHook([](const Platform::MessageBoxRequest& request) {
        std::fprintf(stderr, "qmd416ctl: %s: %s\n", CTerminalText::ForTerminal(request.caption).c_str(),
                     CTerminalText::ForTerminal(request.text).c_str());
        return (request.type & 0x0F) == Platform::MB_YESNO ? Platform::IDNO : Platform::IDOK;
    });

    const std::vector<std::string> args(argv + 1, argv + argc);
    CtlOptions options;
    std::string error;
    if (!CCtlArguments::Parse(args, options, error)) {
        std::fprintf(stderr, "qmd416ctl: %s\n", error.c_str());
        std::fprintf(stderr, "Try \"qmd416ctl%s%s --help\".\n",
                     options.command == CtlCommand::None ? "" : " ",
                     CCtlArguments::CommandName(options.command).c_str());
        return CTL_EXIT_USAGE;
    }
    if (options.bHelp) {
        std::fputs((options.strHelpGroup.empty() ? CCtlArguments::Usage(options.command)
                                                 : CCtlArguments::GroupUsage(options.strHelpGroup))
                       .c_str(),
                   stdout);
        return CTL_EXIT_OK;
    }
    if (options.bVersion) {
        std::string text = CTerminalText::ToUtf8Lines(CQMD416Status::GetProgramVersionText());
        if (text.empty() || text.back() != '\n') {
            text += '\n';
        }
        std::fputs(text.c_str(), stdout);
        return CTL_EXIT_OK;
    }
    return CCtlCommands::Run(options);
}
