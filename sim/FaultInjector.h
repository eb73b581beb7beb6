#pragma once
// Deliberate misbehaviour of a simulated instrument's front end, so that every failure path of the
// controller can be shown end to end. The options are plain data that the front ends apply; the
// choices are drawn from a seeded generator, so a run with the same seed misbehaves the same way.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SimFaultOptions {
    double dDropShare = 0.0;            // share of replies never sent (0..1)
    double dCorruptShare = 0.0;         // share of replies whose checksum is made wrong (0..1)
    double dDuplicateShare = 0.0;       // share of replies sent twice, the copy right after (0..1)
    long nFloodCopies = 0;              // send every reply this many more times right after it
    std::size_t nSplitBytes = 0;        // cut every reply into pieces of at most this many bytes (0: whole)
    std::chrono::milliseconds delay{0}; // hold every reply this long
    std::chrono::milliseconds copyDelay{0}; // hold the copies (duplicate, flood) this much longer
    std::size_t nGarbageBytes = 0;          // random bytes sent before every reply frame
    bool bForeignPort = false;              // UDP: answer from another port than the one asked
    std::string strForeignAddress;          // UDP: answer from this (loopback) address instead
    long nStopAfter = -1;                   // answer only the first N requests (-1: always answer)
    long nClosePtyAfter = -1;               // serial: at request N+1 send half the reply, then close the pty
};

class CFaultInjector {
public:
    explicit CFaultInjector(const SimFaultOptions& options = {}, std::uint64_t seed = 1);

    const SimFaultOptions& Options() const { return m_options; }

    // Counts one request; false when the front end must not answer it (stopped answering).
    bool AcceptRequest();
    // True when the request just accepted is the one at which the pty must close mid-reply.
    bool CloseNow() const;

    // Turns one reply frame into the pieces to send, in order (datagrams on UDP, writes on the
    // pty): garbage first, then the frame (possibly corrupted) cut into pieces of at most
    // `maxPiece` bytes (0: no limit besides nSplitBytes), then all of that again when the reply
    // is duplicated, and nFloodCopies times more. Empty when the reply is dropped.
    std::vector<std::vector<std::uint8_t>> Shape(const std::vector<std::uint8_t>& frame,
                                                 std::size_t maxPiece = 0);

    long RequestsSeen() const { return m_nRequests; }
    // When piece `nIndex` of the last Shape is due after the reply was made: the delay, and the
    // copy delay more for the copies.
    std::chrono::milliseconds PieceDelay(std::size_t nIndex) const {
        return m_options.delay +
               (nIndex >= m_nCopiesFrom ? m_options.copyDelay : std::chrono::milliseconds{0});
    }

private:
    double Uniform();

    SimFaultOptions m_options;
    std::uint64_t m_nRngState;
    long m_nRequests = 0;
    std::size_t m_nCopiesFrom = 0; // the first copy among the last Shape's pieces
};
