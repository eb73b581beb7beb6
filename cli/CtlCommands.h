#pragma once
// The subcommands of qmd416ctl. Results go to standard output as UTF-8; every failure is one line on
// standard error starting with "qmd416ctl: ". Each returns an exit code of CtlExit.

#include "CtlArguments.h"

class CCtlSession;

class CCtlCommands {
public:
    // Runs the command of `options` (which parsed without error).
    static int Run(const CtlOptions& options);

private:
    // The command itself, on an open session.
    static int Dispatch(CCtlSession& session);
    static int Discover(CCtlSession& session);
    static int Status(CCtlSession& session);
    static int Report(CCtlSession& session);
    static int ConfigSend(CCtlSession& session);
    static int ConfigDiff(CCtlSession& session);
    static int ConfigAsFile(CCtlSession& session);
    static int Readback(CCtlSession& session, const std::string& strText);
    static int Switch(CCtlSession& session);
    static int MiscRead(CCtlSession& session);
    static int MiscWrite(CCtlSession& session);
    static int Inspect(const CtlOptions& options);
    static int Ports(CCtlSession& session);
};
