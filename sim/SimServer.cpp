#include "SimServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "Protocol/CommandCatalogue.h"
#include "Protocol/Ipv4Address.h"
#include "Protocol/Packet.h"

namespace {

constexpr auto kSerialGapTimeout = std::chrono::milliseconds{500};
constexpr auto kCloseAfterHalfReply = std::chrono::milliseconds{250};
// Replies waiting for a serial client: ten of the largest.
constexpr std::size_t kMaxSerialOutBytes = 10 * kRxBufferSize;
// Room for one frame of the largest size; OnPtyReadable discards what a read brings beyond it.
constexpr std::size_t kSerialInLimit = kFrameOverhead + kMaxFrameData;

std::string Endpoint(const sockaddr_in& a) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

bool IsLoopback(const sockaddr_in& a) {
    return (ntohl(a.sin_addr.s_addr) >> 24) == 127;
}

sockaddr_in MakeAddress(const std::string& dotted, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, dotted.c_str(), &a.sin_addr);
    return a;
}

// Binds a non-blocking datagram socket; -1 with a message on failure. `bound` gets the real port.
int BindUdp(const sockaddr_in& at, sockaddr_in& bound, const char* what) {
    // Non-blocking mode is what ends the receive loops: once the queue is empty, recvfrom fails
    // instead of waiting and the handler returns to poll.
    const int h = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (h < 0) {
        std::fprintf(stderr, "qmd416-sim: cannot create the %s socket: %s\n", what, std::strerror(errno));
        return -1;
    }
    if (bind(h, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        std::fprintf(stderr, "qmd416-sim: cannot bind the %s socket to %s: %s\n", what, Endpoint(at).c_str(),
                     std::strerror(errno));
        close(h);
        return -1;
    }
    // A requested port of 0 lets the kernel pick a free one, so the address has to be read back
    // before it can be printed or reused.
    socklen_t len = sizeof bound;
    getsockname(h, reinterpret_cast<sockaddr*>(&bound), &len);
    return h;
}

// The catalogue's name of the command a request carries; a shared identifier pair is told apart by
// its data.
std::string_view RequestName(std::uint8_t pid1, std::uint8_t pid2, std::span<const std::uint8_t> data) {
    const int command = CCommandCatalogue::FindByPids(pid1, pid2, data);
    return command < 0 ? std::string_view{"unknown request"} : CCommandCatalogue::GetCommandName(command);
}

std::string_view ReplyName(std::uint8_t pid1, std::uint8_t pid2) {
    const std::string_view name = CCommandCatalogue::GetReplyName(pid1, pid2);
    return name.empty() ? std::string_view{"reply"} : name;
}

// Bytes outside printable ASCII become dots, and so does the double quote, because callers put the
// result between quotes. The bytes 41 22 0A give "A..". Input longer than the limit is cut and
// marked with "...".
std::string Printable(std::span<const std::uint8_t> bytes, std::size_t limit = 120) {
    std::string s;
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        const std::uint8_t b = bytes[i];
        s += (b >= 0x20 && b < 0x7F && b != '"') ? static_cast<char>(b) : '.';
    }
    return bytes.size() > limit ? s + "..." : s;
}

// One line about a frame: identifiers, length, name, and the text of text frames.
std::string Describe(std::span<const std::uint8_t> frame, bool bRequest) {
    char head[64];
    // This test must come first: the length and identifier bytes read below exist only in a frame
    // that is long enough and starts with the sync pair.
    if (frame.size() < kFrameOverhead || frame[0] != kSync1 || frame[1] != kSync2) {
        std::snprintf(head, sizeof head, "%zu bytes without a frame header", frame.size());
        return head;
    }
    const std::size_t n = FrameTotalLength(frame.data()) - kFrameOverhead;
    std::snprintf(head, sizeof head, "%02X %02X len=%zu ", frame[2], frame[3], n);
    std::string line = head;
    // Data starts at offset 6. If the announced length runs past the bytes at hand, the name is
    // looked up with empty data instead of reading beyond the span.
    const bool bWhole = frame.size() >= n + 6;
    line += bRequest ? RequestName(frame[2], frame[3],
                                   bWhole ? frame.subspan(6, n) : std::span<const std::uint8_t>{})
                     : ReplyName(frame[2], frame[3]);
    if (!bRequest && frame[2] == 0xFF) {
        line += " code " + std::to_string(frame[3]);
    }
    const bool bText = (frame[2] == 0x20) || (frame[2] == 0x82 && frame[3] == 0x07) || frame[2] == 0xFF;
    if (bText && n > 0 && frame.size() >= n + 6) {
        line += " \"" + Printable(frame.subspan(6, n)) + "\"";
    }
    // The text of this reply is taken from behind the first 32 data bytes and limited to 40. With
    // n = 100, 68 bytes remain and data bytes 32 to 71 are shown.
    if (!bRequest && frame[2] == 0x82 && frame[3] == 0x08 && n > 32 && frame.size() >= n + 6) {
        line +=
            " \"" + Printable(frame.subspan(6 + 32, n - 32).first(std::min<std::size_t>(n - 32, 40))) + "\"";
    }
    return line;
}

} // namespace

// The options are held by reference, so they must outlive the server. The log stream is borrowed
// and is not closed here.
CSimServer::CSimServer(const CSimOptions& options, std::FILE* log) : m_options(options), m_pLog(log) {}

CSimServer::~CSimServer() {
    Stop();
}

void CSimServer::Log(const Instrument& inst, const std::string& line) {
    if (m_options.m_bVerbose) {
        Say(inst, line);
    }
}

void CSimServer::Say(const Instrument& inst, const std::string& line) {
    std::fprintf(m_pLog, "[%d] %s\n", inst.nIndex + 1, line.c_str());
    std::fflush(m_pLog);
}

// Works in two passes: all models are built and configured first, and only then are handles
// opened. A refused configuration can therefore return at once, whereas a failed opening must go
// through Stop to release what earlier instruments already hold.
bool CSimServer::Start() {
    std::uint32_t address = 0;
    ParseIpv4(m_options.m_strAddress, address); // checked with the options
    const auto base = Ipv4Bytes(address);
    // Default fault options, handed to the injectors of those front ends for which the options do
    // not enable faults.
    const SimFaultOptions none{};
    for (int k = 0; k < m_options.m_nInstruments; ++k) {
        auto inst = std::make_unique<Instrument>();
        inst->nIndex = k;
        SimIdentity id = m_options.m_identity;
        // Each instrument gets its own identity derived from the configured one. For k = 1 the
        // serial number rises by one and a non-empty name gains " #2"; the first instrument keeps
        // both unchanged.
        id.nSerialNumber += static_cast<std::uint32_t>(k);
        if (k > 0 && !id.strName.empty()) {
            id.strName += " #" + std::to_string(k + 1);
        }
        // The cast keeps the sum within one byte, so 0xFF + 1 becomes 0x00 and the other MAC bytes
        // stay as they are.
        id.mac[5] = static_cast<std::uint8_t>(id.mac[5] + k);
        id.ipv4 = {base[0], base[1], base[2],
                   static_cast<std::uint8_t>(base[3] + (m_options.m_bByPort ? 0 : k))};
        // The model uses this seed and the three injectors the next three values. Starting from
        // 10, the first instrument has 10 to 13 and the second 7929 to 7932, so neighbours do not
        // share a seed.
        const std::uint64_t seed = m_options.m_nSeed + static_cast<std::uint64_t>(k) * 7919;
        inst->pModel = std::make_unique<CInstrumentModel>(id, seed);
        inst->pModel->SetUptime(std::chrono::seconds{m_options.m_nUptimeSeconds});
        for (const int ch : m_options.m_faultChannels) {
            inst->pModel->SetChannelFault(ch, true);
        }
        for (const int ch : m_options.m_disabledChannels) {
            inst->pModel->SetChannelDisabled(ch, true);
        }
        if (!m_options.m_strConfig.empty()) {
            std::vector<std::vector<std::uint8_t>> replies;
            // The configuration text travels as an ordinary request frame through HandleRequest,
            // so it meets the same checks as one sent by a client.
            const std::vector<std::uint8_t> request = CInstrumentModel::MakeFrame(
                0x20, 0x02,
                {reinterpret_cast<const std::uint8_t*>(m_options.m_strConfig.data()),
                 m_options.m_strConfig.size()});
            inst->pModel->HandleRequest(request, replies);
            // Byte 3 of the reply is its second identifier; zero means the text was accepted. The
            // emptiness test has to stay in front, since it guards the index.
            if (replies.empty() || replies[0][3] != 0) {
                std::fprintf(stderr, "qmd416-sim: --config refused (%s)\n",
                             replies.empty() ? "no answer" : Describe(replies[0], false).c_str());
                return false;
            }
        }
        inst->udpFaults = CFaultInjector(m_options.m_bFaultUdp ? m_options.m_faults : none, seed + 1);
        inst->serialFaults = CFaultInjector(m_options.m_bFaultSerial ? m_options.m_faults : none, seed + 2);
        inst->netFinderFaults =
            CFaultInjector(m_options.m_bFaultNetFinder ? m_options.m_faults : none, seed + 3);
        // There may be fewer links than instruments; those left over keep an empty strLink and get
        // no symbolic link.
        if (k < static_cast<int>(m_options.m_links.size())) {
            inst->strLink = m_options.m_links[static_cast<std::size_t>(k)];
        }
        m_instruments.push_back(std::move(inst));
    }
    // Index order matters: later instruments take their discovery port from the first one, whose
    // real port is known only after it is bound.
    for (auto& inst : m_instruments) {
        if (!OpenInstrument(*inst)) {
            Stop();
            return false;
        }
    }
    if (m_options.m_bNetFinder && !m_options.m_strBroadcastAddress.empty()) {
        const int port = ntohs(m_instruments[0]->nfAddr.sin_port);
        sockaddr_in bound{};
        m_hBroadcast =
            BindUdp(MakeAddress(m_options.m_strBroadcastAddress, port), bound, "discovery broadcast");
        // Losing this socket is not fatal. The handle stays -1, Run leaves it out of the poll
        // list, and direct discovery requests are still answered.
        if (m_hBroadcast < 0) {
            std::fprintf(stderr, "qmd416-sim: discovery answers direct requests only\n");
        }
    }
    // Ports shown here are the bound ones, so a caller who asked for port 0 learns the actual
    // number from this line.
    for (const auto& inst : m_instruments) {
        std::string line = "instrument " + std::to_string(inst->nIndex + 1) +
                           ": serial-number=" + std::to_string(inst->pModel->Identity().nSerialNumber);
        if (inst->hUdp >= 0) {
            line += " udp=" + Endpoint(inst->udpAddr);
        }
        if (inst->hNetFinder >= 0) {
            line += " netfinder=" + Endpoint(inst->nfAddr);
        }
        if (inst->hPtyMaster >= 0) {
            line += " pty=" + inst->strPtyPath;
        }
        if (!inst->strLink.empty()) {
            line += " link=" + inst->strLink;
        }
        std::fprintf(m_pLog, "%s\n", line.c_str());
    }
    // Printed once every socket is bound. A client that waits for this line can send at once, as
    // the kernel queues datagrams until Run reads them.
    std::fprintf(m_pLog, "ready\n");
    std::fflush(m_pLog);
    // Simulated time starts here, so the time spent on opening handles is not credited to the
    // models.
    m_lastAdvance = Clock::now();
    m_bStarted = true;
    return true;
}

// On false, the handles opened so far stay in the record; the caller releases them through Stop.
bool CSimServer::OpenInstrument(Instrument& inst) {
    const auto& ip = inst.pModel->Identity().ipv4;
    const std::string address = std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." +
                                std::to_string(ip[2]) + "." + std::to_string(ip[3]);
    if (m_options.m_bUdp) {
        int port = m_options.m_nPort;
        // Port 5000 becomes 5002 for index 2. Port 0 must not be shifted, or the request for a
        // free port would turn into a fixed low number.
        if (m_options.m_bByPort && port != 0) {
            port += inst.nIndex;
        }
        inst.hUdp = BindUdp(MakeAddress(address, port), inst.udpAddr, "protocol");
        if (inst.hUdp < 0) {
            return false;
        }
    }
    // On one address the instruments share one discovery socket; on their own addresses each has its
    // own, on the port the first one got.
    if (m_options.m_bNetFinder && (!m_options.m_bByPort || inst.nIndex == 0)) {
        const int port =
            inst.nIndex == 0 ? m_options.m_nNetFinderPort : ntohs(m_instruments[0]->nfAddr.sin_port);
        inst.hNetFinder = BindUdp(MakeAddress(address, port), inst.nfAddr, "discovery");
        if (inst.hNetFinder < 0) {
            return false;
        }
    }
    const SimFaultOptions& f = m_options.m_faults;
    // This extra socket serves only as a false sender. Without a foreign address it uses the
    // instrument's own, and port 0 gives it a different port, so a reply sent from it comes from
    // an endpoint the client did not address.
    if (f.bForeignPort || !f.strForeignAddress.empty()) {
        sockaddr_in bound{};
        inst.hForeign = BindUdp(MakeAddress(f.strForeignAddress.empty() ? address : f.strForeignAddress, 0),
                                bound, "foreign");
        if (inst.hForeign < 0) {
            return false;
        }
    }
    return !m_options.m_bSerial || OpenPty(inst);
}

// The master must be granted and unlocked before the other end can be opened. On failure the
// handles remain in the record for ClosePty.
bool CSimServer::OpenPty(Instrument& inst) {
    inst.hPtyMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (inst.hPtyMaster < 0 || grantpt(inst.hPtyMaster) != 0 || unlockpt(inst.hPtyMaster) != 0) {
        std::fprintf(stderr, "qmd416-sim: cannot create a pseudo-terminal: %s\n", std::strerror(errno));
        return false;
    }
    // ptsname may return null; the empty path then makes the open below fail and report it.
    const char* name = ptsname(inst.hPtyMaster);
    inst.strPtyPath = name != nullptr ? name : "";
    // Holding the terminal open ourselves keeps it alive while the controller closes and reopens it.
    inst.hPtySlave = open(inst.strPtyPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (inst.hPtySlave < 0) {
        std::fprintf(stderr, "qmd416-sim: cannot open %s: %s\n", inst.strPtyPath.c_str(),
                     std::strerror(errno));
        return false;
    }
    // Raw mode is needed because the frames are binary. With the default settings the terminal
    // would echo replies back as input, translate line ends and act on control characters.
    termios tio{};
    tcgetattr(inst.hPtySlave, &tio);
    cfmakeraw(&tio);
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    tcsetattr(inst.hPtySlave, TCSANOW, &tio);
    // The current flags are read first so that only O_NONBLOCK is added. Without it, the read loop
    // would hang once the terminal has no more data.
    fcntl(inst.hPtyMaster, F_SETFL, fcntl(inst.hPtyMaster, F_GETFL) | O_NONBLOCK);
    if (!inst.strLink.empty()) {
        struct stat st {};
        // lstat looks at the link itself, so a leftover link whose terminal is gone is still found
        // and replaced. An ordinary file or directory of that name is left alone.
        if (lstat(inst.strLink.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                std::fprintf(stderr, "qmd416-sim: %s exists and is not a link; not replaced\n",
                             inst.strLink.c_str());
                inst.strLink.clear();
                return false;
            }
            unlink(inst.strLink.c_str());
        }
        if (symlink(inst.strPtyPath.c_str(), inst.strLink.c_str()) != 0) {
            std::fprintf(stderr, "qmd416-sim: cannot place the link %s: %s\n", inst.strLink.c_str(),
                         std::strerror(errno));
            // An empty strLink tells ClosePty that there is no link of ours to remove.
            inst.strLink.clear();
            return false;
        }
    }
    return true;
}

// Returns at once when the master is already closed, so Stop may follow a deliberate close
// mid-reply without closing a handle twice.
void CSimServer::ClosePty(Instrument& inst, const char* why) {
    if (inst.hPtyMaster < 0) {
        return;
    }
    if (!inst.strLink.empty()) {
        // Remove the link only while it still names our terminal.
        char target[512] = {};
        // readlink does not terminate its result, so the comparison uses the returned length. If
        // another process has since pointed the link at its own terminal, the paths differ and the
        // link stays.
        const ssize_t n = readlink(inst.strLink.c_str(), target, sizeof target - 1);
        if (n > 0 && inst.strPtyPath == std::string(target, static_cast<std::size_t>(n))) {
            unlink(inst.strLink.c_str());
        }
    }
    close(inst.hPtyMaster);
    if (inst.hPtySlave >= 0) {
        close(inst.hPtySlave);
    }
    inst.hPtyMaster = inst.hPtySlave = -1;
    Log(inst, std::string("serial ") + inst.strPtyPath + " closed (" + why + ")");
}

void CSimServer::Stop() {
    for (auto& inst : m_instruments) {
        ClosePty(*inst, "stopping");
        for (int* h : {&inst->hUdp, &inst->hNetFinder, &inst->hForeign}) {
            if (*h >= 0) {
                close(*h);
                *h = -1;
            }
        }
    }
    if (m_hBroadcast >= 0) {
        close(m_hBroadcast);
        m_hBroadcast = -1;
    }
    // Queued items carry socket numbers that have just been closed and could be reused, so they
    // must not survive.
    m_outgoing.clear();
}

// Models advance in whole milliseconds while the fraction is carried over. At a time scale of 0.5,
// two passes 3 ms apart add 1.5 each: the first advances 1 and keeps 0.5, the second advances 2.
// Dropping the fraction would make simulated time run slow.
void CSimServer::AdvanceModels() {
    const Clock::time_point now = Clock::now();
    m_dPendingMs +=
        std::chrono::duration<double, std::milli>(now - m_lastAdvance).count() * m_options.m_dTimeScale;
    m_lastAdvance = now;
    const auto whole = static_cast<long long>(m_dPendingMs);
    if (whole > 0) {
        m_dPendingMs -= static_cast<double>(whole);
        for (auto& inst : m_instruments) {
            inst->pModel->Advance(std::chrono::milliseconds{whole});
        }
    }
}

void CSimServer::OnUdp(Instrument& inst) {
    std::uint8_t buffer[65536];
    for (int i = 0; i < 64; ++i) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            recvfrom(inst.hUdp, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) {
            return;
        }
        const std::span<const std::uint8_t> request(buffer, static_cast<std::size_t>(n));
        const std::string peer = "udp " + Endpoint(from);
        Log(inst, peer + " > " + Describe(request, true));
        if (!IsLoopback(from)) {
            Log(inst, peer + " ignored: not a loopback sender");
            continue;
        }
        if (!inst.udpFaults.AcceptRequest()) {
            Log(inst, peer + " not answered (stopped answering)");
            continue;
        }
        std::vector<std::vector<std::uint8_t>> replies;
        inst.pModel->HandleRequest(request, replies);
        const int hFrom = inst.hForeign >= 0 && m_options.m_bFaultUdp ? inst.hForeign : inst.hUdp;
        for (const auto& reply : replies) {
            const auto pieces = inst.udpFaults.Shape(reply, m_options.m_nMaxDatagram);
            Log(inst, peer + " < " + Describe(reply, false) +
                          (pieces.empty()      ? " (dropped)"
                           : pieces.size() > 1 ? " (" + std::to_string(pieces.size()) + " datagrams)"
                                               : ""));
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                const auto& piece = pieces[i];
                Outgoing out;
                out.due = Clock::now() + inst.udpFaults.PieceDelay(i);
                out.nInstrument = inst.nIndex;
                out.hSocket = hFrom;
                out.to = from;
                out.bytes = piece;
                m_outgoing.push_back(std::move(out));
            }
        }
    }
}

// Serves both direct and broadcast requests. pOwner is used only for a direct request when
// instruments have separate addresses; a broadcast passes null and is offered to each instrument.
void CSimServer::OnNetFinder(int hSocket, bool bBroadcast, Instrument* pOwner) {
    std::uint8_t buffer[2048];
    for (int i = 0; i < 64; ++i) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            recvfrom(hSocket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) {
            return;
        }
        const std::span<const std::uint8_t> request(buffer, static_cast<std::size_t>(n));
        if (!IsLoopback(from)) {
            continue;
        }
        for (auto& inst : m_instruments) {
            // A direct request reaches only the instrument it was sent to, unless they share one socket.
            if (!bBroadcast && !m_options.m_bByPort && inst.get() != pOwner) {
                continue;
            }
            const std::string peer = "netfinder " + Endpoint(from);
            const std::vector<std::uint8_t> reply = inst->pModel->NetFinderReply(request);
            // An empty reply marks a datagram that is no discovery request. The identifier bytes
            // below are read only after this test.
            if (reply.empty()) {
                Log(*inst, peer + " > " + std::to_string(n) + " bytes, not a discovery request: ignored");
                continue;
            }
            // The identifier is big-endian: bytes 01 and 2C give 300.
            Log(*inst, peer + " > discovery id=" + std::to_string((request[2] << 8) | request[3]) +
                           (bBroadcast ? " (broadcast)" : ""));
            if (!inst->netFinderFaults.AcceptRequest()) {
                Log(*inst, peer + " not answered (stopped answering)");
                continue;
            }
            const auto pieces = inst->netFinderFaults.Shape(reply, m_options.m_nMaxDatagram);
            Log(*inst, peer + " < NetFinder reply " + std::to_string(reply.size()) + " bytes \"" +
                           inst->pModel->Identity().NameLine() + "\"" + (pieces.empty() ? " (dropped)" : ""));
            // Instruments on one address share the discovery socket, so each answers from its own
            // protocol socket and the sender's port tells them apart. If that socket is not open,
            // the reply leaves from the one the request came in on. A foreign socket, when enabled
            // for discovery, overrides both.
            int hFrom = m_options.m_bByPort ? inst->hUdp : inst->hNetFinder;
            if (hFrom < 0) {
                hFrom = hSocket;
            }
            if (inst->hForeign >= 0 && m_options.m_bFaultNetFinder) {
                hFrom = inst->hForeign;
            }
            for (const auto& piece : pieces) {
                Outgoing out;
                out.due = Clock::now() + inst->netFinderFaults.Options().delay;
                out.nInstrument = inst->nIndex;
                out.hSocket = hFrom;
                out.to = from;
                out.bytes = piece;
                m_outgoing.push_back(std::move(out));
            }
        }
    }
}

void CSimServer::OnPtyReadable(Instrument& inst) {
    std::uint8_t buffer[4096];
    for (int i = 0; i < 64 && inst.hPtyMaster >= 0; ++i) {
        const ssize_t n = read(inst.hPtyMaster, buffer, sizeof buffer);
        if (n <= 0) {
            return;
        }
        // The inner minimum keeps the unsigned subtraction from wrapping. With 10 bytes of room
        // and a read of 50, the first 10 are kept and the rest is discarded.
        const std::size_t room = kSerialInLimit - std::min(inst.serialIn.size(), kSerialInLimit);
        inst.serialIn.insert(inst.serialIn.end(), buffer,
                             buffer + std::min(room, static_cast<std::size_t>(n)));
        inst.lastSerialByte = Clock::now();
        // Frames are served after each read, which empties the buffer before the next chunk needs
        // room.
        ServeSerialFrames(inst);
    }
}

// Takes complete frames off the front of serialIn until it is empty or holds only the beginning of
// one. The rest stays for the next read, or until Run drops it after the gap timeout.
void CSimServer::ServeSerialFrames(Instrument& inst) {
    auto& in = inst.serialIn;
    while (!in.empty() && inst.hPtyMaster >= 0) {
        // Bytes before a sync pair are line noise: skip them, as the instrument's receiver does.
        std::size_t skip = 0;
        // A first sync byte at the very end of the buffer is kept, since its partner may arrive
        // with the next read.
        while (skip < in.size() &&
               !(in[skip] == kSync1 && (skip + 1 == in.size() || in[skip + 1] == kSync2))) {
            ++skip;
        }
        if (skip > 0) {
            Log(inst, "serial > " + std::to_string(skip) + " bytes before a frame: skipped");
            in.erase(in.begin(), in.begin() + static_cast<long>(skip));
            continue;
        }
        if (in.size() < 6) {
            return;
        }
        // With the top bit of byte 4 set, the announced data is not waited for: the six header
        // bytes are answered on their own. Only the sync pair is then removed, so a real frame
        // that starts within the following bytes is still found.
        if ((in[4] & 0x80) != 0) {
            AnswerSerial(inst, std::span<const std::uint8_t>(in.data(), 6));
            in.erase(in.begin(), in.begin() + 2);
            continue;
        }
        const std::size_t total = FrameTotalLength(in.data());
        if (in.size() < total) {
            return;
        }
        // The frame is copied out because erasing it from the buffer would invalidate a view into
        // it.
        const std::vector<std::uint8_t> frame(in.begin(), in.begin() + static_cast<long>(total));
        in.erase(in.begin(), in.begin() + static_cast<long>(total));
        AnswerSerial(inst, frame);
    }
}

void CSimServer::AnswerSerial(Instrument& inst, std::span<const std::uint8_t> frame) {
    Log(inst, "serial > " + Describe(frame, true));
    if (!inst.serialFaults.AcceptRequest()) {
        Log(inst, "serial not answered (stopped answering)");
        return;
    }
    std::vector<std::vector<std::uint8_t>> replies;
    inst.pModel->HandleRequest(frame, replies);
    const bool bClose = inst.serialFaults.CloseNow();
    for (const auto& reply : replies) {
        auto pieces = inst.serialFaults.Shape(reply);
        Log(inst, "serial < " + Describe(reply, false) + (pieces.empty() ? " (dropped)" : "") +
                      (bClose ? " (half, then the terminal closes)" : ""));
        if (bClose) {
            Outgoing out;
            out.due = Clock::now() + inst.serialFaults.Options().delay;
            out.nInstrument = inst.nIndex;
            out.bSerial = true;
            out.bytes.assign(reply.begin(), reply.begin() + static_cast<long>(reply.size() / 2));
            m_outgoing.push_back(out);
            // The close follows a moment later, so that the half reply reaches the reader first, as it
            // would on a cable pulled mid-transfer.
            out.due += kCloseAfterHalfReply;
            out.bytes.clear();
            out.bClosePty = true;
            m_outgoing.push_back(std::move(out));
            return;
        }
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            auto& piece = pieces[i];
            Outgoing out;
            out.due = Clock::now() + inst.serialFaults.PieceDelay(i);
            out.nInstrument = inst.nIndex;
            out.bSerial = true;
            out.bytes = std::move(piece);
            m_outgoing.push_back(std::move(out));
        }
    }
}

// A terminal may accept only part of the data. The remainder stays in serialOut, and Run asks for
// POLLOUT as long as there is some.
void CSimServer::FlushSerial(Instrument& inst) {
    while (!inst.serialOut.empty() && inst.hPtyMaster >= 0) {
        const ssize_t n = write(inst.hPtyMaster, inst.serialOut.data(), inst.serialOut.size());
        if (n <= 0) {
            return;
        }
        inst.serialOut.erase(inst.serialOut.begin(), inst.serialOut.begin() + n);
    }
}

// What the terminal has not taken waits here, up to a bound: a client that never reads must not
// make the simulator grow. Whole pieces are dropped past it, counted, and said once per stall.
void CSimServer::QueueSerial(Instrument& inst, const std::vector<std::uint8_t>& bytes) {
    if (inst.serialOut.size() + bytes.size() > kMaxSerialOutBytes) {
        if (inst.nSerialDropped == 0) {
            Say(inst, "serial: the client reads nothing; replies dropped until it does");
        }
        inst.nSerialDropped += bytes.size();
        return;
    }
    if (inst.nSerialDropped > 0) {
        Say(inst, "serial: the client reads again; " + std::to_string(inst.nSerialDropped) +
                      " bytes of replies were dropped");
        inst.nSerialDropped = 0;
    }
    inst.serialOut.insert(inst.serialOut.end(), bytes.begin(), bytes.end());
}

void CSimServer::FlushDue() {
    const Clock::time_point now = Clock::now();
    // Items leave in the order they were queued among those that are due, so pieces of one reply
    // never overtake each other.
    for (auto it = m_outgoing.begin(); it != m_outgoing.end();) {
        if (it->due > now) {
            ++it;
            continue;
        }
        Outgoing out = std::move(*it);
        it = m_outgoing.erase(it);
        Instrument& inst = *m_instruments[static_cast<std::size_t>(out.nInstrument)];
        if (out.bSerial) {
            if (inst.hPtyMaster < 0) {
                continue;
            }
            QueueSerial(inst, out.bytes);
            FlushSerial(inst);
            if (out.bClosePty) {
                ClosePty(inst, "closed mid-reply on purpose");
            }
        } else if (IsLoopback(out.to)) {
            sendto(out.hSocket, out.bytes.data(), out.bytes.size(), 0,
                   reinterpret_cast<const sockaddr*>(&out.to), sizeof out.to);
        }
    }
}

// The flag can be set from a signal handler. It is tested once per pass, and as poll waits 100 ms
// at most, an idle server notices it within about that time.
void CSimServer::Run(const volatile std::sig_atomic_t& stop) {
    if (!m_bStarted) {
        return;
    }
    // watches runs parallel to fds: entry i describes the handle at fds[i], so both lists must be
    // extended together.
    struct Watch {
        int hFd;
        int nKind; // 0 protocol, 1 discovery, 2 broadcast, 3 pty
        Instrument* pInst;
    };
    while (stop == 0) {
        // Rebuilt on each pass because FlushDue may close a terminal and the events wanted depend
        // on pending output.
        std::vector<pollfd> fds;
        std::vector<Watch> watches;
        for (auto& inst : m_instruments) {
            if (inst->hUdp >= 0) {
                fds.push_back({inst->hUdp, POLLIN, 0});
                watches.push_back({inst->hUdp, 0, inst.get()});
            }
            if (inst->hNetFinder >= 0) {
                fds.push_back({inst->hNetFinder, POLLIN, 0});
                watches.push_back({inst->hNetFinder, 1, inst.get()});
            }
            if (inst->hPtyMaster >= 0) {
                // POLLOUT is requested only while output is waiting. A terminal is normally
                // writable, so asking for it constantly would make poll return at once and keep
                // the loop spinning.
                const short events = static_cast<short>(POLLIN | (inst->serialOut.empty() ? 0 : POLLOUT));
                fds.push_back({inst->hPtyMaster, events, 0});
                watches.push_back({inst->hPtyMaster, 3, inst.get()});
            }
        }
        if (m_hBroadcast >= 0) {
            fds.push_back({m_hBroadcast, POLLIN, 0});
            watches.push_back({m_hBroadcast, 2, nullptr});
        }
        int timeout = 100;
        for (const Outgoing& out : m_outgoing) {
            // The nearest due item shortens the wait. One due in 37.6 ms gives 37, an overdue one
            // gives 0, and one due in 5 seconds leaves the 100 ms limit in place.
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(out.due - Clock::now()).count();
            timeout = std::min(timeout, static_cast<int>(std::clamp<long long>(wait, 0, 100)));
        }
        const int ready = poll(fds.data(), fds.size(), timeout);
        // Models advance before requests are served, so replies reflect the time that passed
        // during the wait. This also happens when poll times out or is interrupted by a signal.
        AdvanceModels();
        if (ready > 0) {
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].revents == 0) {
                    continue;
                }
                Watch& w = watches[i];
                switch (w.nKind) {
                case 0:
                    OnUdp(*w.pInst);
                    break;
                case 1:
                    OnNetFinder(w.hFd, false, w.pInst);
                    break;
                case 2:
                    OnNetFinder(w.hFd, true, nullptr);
                    break;
                default:
                    if (w.pInst->hPtyMaster != w.hFd) {
                        break;
                    }
                    if ((fds[i].revents & POLLOUT) != 0) {
                        FlushSerial(*w.pInst);
                    }
                    if ((fds[i].revents & POLLIN) != 0) {
                        OnPtyReadable(*w.pInst);
                    }
                    break;
                }
            }
        }
        // A partial frame that stalls is dropped, so that the next request starts clean.
        for (auto& inst : m_instruments) {
            if (!inst->serialIn.empty() && Clock::now() - inst->lastSerialByte > kSerialGapTimeout) {
                Log(*inst, "serial > " + std::to_string(inst->serialIn.size()) +
                               " bytes of an unfinished frame: dropped");
                inst->serialIn.clear();
            }
        }
        // Runs after the handlers, so a reply queued without delay leaves in the same pass.
        FlushDue();
    }
}
