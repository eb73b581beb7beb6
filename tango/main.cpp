// qmd416-tango: the TANGO device server of the QMD416 X-ray detector array.

#include <QCoreApplication>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "BuildInfo.h"
#include "Log/Log.h"
#include "tango/QMD416Device.h"

namespace {

// Starts the device server and runs it until it is told to stop. main first takes the program's
// own log option out of the arguments, then answers help and version, and passes what is left to
// the TANGO library. That library calls class_factory back while server_init sets the server up,
// which registers the device class before its devices are created. Exit code 2 marks a bad log
// level, 1 a failure caught while starting or running, and 0 a normal end, help or version.
constexpr const char* kHelp =
    "Usage: qmd416-tango INSTANCE [TANGO options]\n"
    "\n"
    "The TANGO device server of the QMD416 X-ray detector array. Each device of class QMD416 is one\n"
    "instrument, reached over UDP, a serial port or USB as its device properties say; one server\n"
    "process carries any number of them. It prints \"Ready to accept request\" once it serves.\n"
    "\n"
    "Options:\n"
    "  -h, --help         Show this text and exit.\n"
    "      --version      Show the program's version and exit.\n"
    "      --log-level LEVEL\n"
    "                     Diagnostics on standard error from LEVEL up: error, warning,\n"
    "                     notice (default), info or debug (env QMD416_LOG_LEVEL).\n"
    "\n"
    "TANGO options (passed to the TANGO library):\n"
    "  -ORBendPoint giop:tcp:127.0.0.1:PORT   Where the server listens (give an address).\n"
    "  -nodb -dlist a/b/c,d/e/f               Serve these devices without a database.\n"
    "  -file=FILE                             Take devices and properties from a TANGO file database.\n"
    "  -vN                                    TANGO trace level N (1 to 5).\n"
    "\n"
    "Device properties: Interface (udp, serial, usb), Address and Port (udp), SerialPort (COMn or a\n"
    "device path), UsbDevice (1-based number or bus path), PollPeriod (ms, default 1000, 100 to\n"
    "60000), ReportFolder (where SaveReport writes). A missing or wrong value puts the device in\n"
    "FAULT with a Status naming the property.\n";

} // namespace

void Tango::DServer::class_factory() {
    add_class(Qmd416Tango::QMD416Class::init("QMD416"));
}

namespace {

// Takes --log-level LEVEL (or --log-level=LEVEL) out of the arguments, which TANGO would refuse,
// then QMD416_LOG_LEVEL when the option is absent. False with a one-line reason.
bool TakeLogLevel(int& argc, char** argv, std::string& error) {
    const std::string name = "--log-level";
    bool bGiven = false;
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string value;
        if (arg == name) {
            if (i + 1 >= argc) {
                error = name + " needs a value (" + Log::kLevelNames + ")";
                return false;
            }
            // Stepping i here passes over the value, so it is not kept as a TANGO argument.
            value = argv[++i];
        } else if (arg.rfind(name + "=", 0) == 0) {
            value = arg.substr(name.size() + 1);
        } else {
            // Kept arguments move down over the removed ones. out never passes i, so an entry is
            // overwritten only after it was read: "qmd416-tango --log-level debug test -v4" ends
            // as three entries.
            argv[out++] = argv[i];
            continue;
        }
        Log::Level level{};
        if (!Log::ParseLevel(value, level)) {
            error = "bad value \"" + value + "\" for " + name + " (" + Log::kLevelNames + ")";
            return false;
        }
        // Applied at once, so the last of several --log-level options holds.
        Log::SetLevel(level);
        bGiven = true;
    }
    // The shortened array still ends in a null pointer; out is at most the old argc, whose entry
    // exists too.
    argv[out] = nullptr;
    argc = out;
    const char* env = std::getenv(Log::kEnvLevel);
    // An empty variable counts as unset, and a bad one goes unnoticed when the option was given,
    // because it is then not parsed.
    if (!bGiven && env != nullptr && *env != '\0') {
        Log::Level level{};
        if (!Log::ParseLevel(env, level)) {
            error =
                std::string("bad value \"") + env + "\" in " + Log::kEnvLevel + " (" + Log::kLevelNames + ")";
            return false;
        }
        Log::SetLevel(level);
    }
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    Log::SetProgram("qmd416-tango");
    if (std::string error; !TakeLogLevel(argc, argv, error)) {
        std::cerr << "qmd416-tango: " << error << std::endl;
        return 2;
    }
    // Help and version count wherever they stand on the line, but a bad log level has already
    // ended the program by here.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::cout << kHelp;
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::cout << "qmd416-tango " << QMD416_VERSION_TEXT << "\n";
            return 0;
        }
    }
    // The instruments' transports run on Qt threads; the ORB keeps the main thread.
    int qtArgc = 1;
    // Qt is shown the program name alone, so it leaves TANGO's options untouched. It keeps a
    // reference to qtArgc, which must live as long as application.
    QCoreApplication application(qtArgc, argv);
    try {
        Tango::Util* pUtil = Tango::Util::init(argc, argv);
        pUtil->server_init(false);
        // std::endl flushes, so a reader on a pipe gets the line before server_run blocks.
        std::cout << "Ready to accept request" << std::endl;
        pUtil->server_run();
        pUtil->server_cleanup();
    } catch (std::bad_alloc&) {
        std::cerr << "qmd416-tango: out of memory" << std::endl;
        return 1;
    } catch (CORBA::Exception& e) {
        Tango::Except::print_exception(e);
        return 1;
    }
    return 0;
}
