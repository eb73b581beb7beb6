// qmd416ctl: the QMD416 controller for scripts and headless machines.

#include <QCoreApplication>

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "BuildInfo.h"
#include "CtlArguments.h"
#include "CtlCommands.h"
#include "Log/Log.h"

// Turns the command line into options, then answers a usage error, help or the version itself, or
// hands over to CCtlCommands::Run, whose result becomes the exit code. Usage errors go to standard
// error, help and version to standard output.
int main(int argc, char** argv) {
    Log::SetProgram("qmd416ctl");
    QCoreApplication app(argc, argv);
    // Qt adopts the user's locale; numbers in every output keep the point.
    std::setlocale(LC_NUMERIC, "C");

    // Copied after the application object exists, because Qt may remove arguments it recognises
    // from argc and argv. The program name is left out.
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
    // Tested before the version, so help wins when both are set.
    if (options.bHelp) {
        std::fputs((options.strHelpGroup.empty() ? CCtlArguments::Usage(options.command)
                                                 : CCtlArguments::GroupUsage(options.strHelpGroup))
                       .c_str(),
                   stdout);
        return CTL_EXIT_OK;
    }
    if (options.bVersion) {
        std::printf("qmd416ctl %s\n", QMD416_VERSION_TEXT);
        return CTL_EXIT_OK;
    }
    return CCtlCommands::Run(options);
}
