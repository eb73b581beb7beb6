#pragma once
// The front ends of qmd416-sim: per simulated instrument a UDP protocol socket, a NetFinder socket
// and a pseudo-terminal, all served by one poll() loop on one thread, with the fault injection of
// the options applied to the replies.

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <vector>

#include "FaultInjector.h"
#include "InstrumentModel.h"
#include "SimOptions.h"

class CSimServer {
public:
    explicit CSimServer(const CSimOptions& options, std::FILE* log = stdout);
    ~CSimServer();
    CSimServer(const CSimServer&) = delete;
    CSimServer& operator=(const CSimServer&) = delete;

    // Opens every socket and terminal and prints one line per instrument. False with a message on
    // stderr when something cannot be opened.
    bool Start();
    // Serves until `stop` becomes non-zero.
    void Run(const volatile std::sig_atomic_t& stop);
    // Closes everything and removes the links; also done by the destructor.
    void Stop();

private:
    using Clock = std::chrono::steady_clock;

    struct Instrument {
        std::unique_ptr<CInstrumentModel> pModel;
        int nIndex = 0;
        sockaddr_in udpAddr{};
        int hUdp = -1;
        sockaddr_in nfAddr{};
        int hNetFinder = -1;
        int hForeign = -1;
        int hPtyMaster = -1;
        int hPtySlave = -1;
        std::string strPtyPath;
        std::string strLink;
        std::vector<std::uint8_t> serialIn;
        Clock::time_point lastSerialByte{};
        std::vector<std::uint8_t> serialOut;
        std::size_t nSerialDropped = 0; // reply bytes dropped since the client last took one
        CFaultInjector udpFaults;
        CFaultInjector serialFaults;
        CFaultInjector netFinderFaults;
    };

    struct Outgoing {
        Clock::time_point due;
        int nInstrument = 0;
        bool bSerial = false;
        int hSocket = -1;
        sockaddr_in to{};
        std::vector<std::uint8_t> bytes;
        bool bClosePty = false;
    };

    bool OpenInstrument(Instrument& inst);
    bool OpenPty(Instrument& inst);
    void ClosePty(Instrument& inst, const char* why);
    void AdvanceModels();
    void OnUdp(Instrument& inst);
    void OnNetFinder(int hSocket, bool bBroadcast, Instrument* pOwner);
    void OnPtyReadable(Instrument& inst);
    void ServeSerialFrames(Instrument& inst);
    void AnswerSerial(Instrument& inst, std::span<const std::uint8_t> frame);
    void FlushDue();
    void QueueSerial(Instrument& inst, const std::vector<std::uint8_t>& bytes);
    void FlushSerial(Instrument& inst);
    // A line of the -v log, and a line said whatever the log.
    void Log(const Instrument& inst, const std::string& line);
    void Say(const Instrument& inst, const std::string& line);

    const CSimOptions& m_options;
    std::FILE* m_pLog;
    std::vector<std::unique_ptr<Instrument>> m_instruments;
    int m_hBroadcast = -1;
    std::deque<Outgoing> m_outgoing;
    Clock::time_point m_lastAdvance{};
    double m_dPendingMs = 0.0;
    bool m_bStarted = false;
};
