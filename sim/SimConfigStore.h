#pragma once
// The simulated instrument's configuration: every name it knows, of which kind (switch, number,
// choice, reset), with its range and factory value; the live settings it runs with and the kept
// settings a restart restores; and the SCA number that selects which SCA the per-SCA names mean.
//
// Values are held as the instrument shows them in a readback (numbers without sign or leading zeros
// as given, see Canonical in the source); the typed reads are for the physics and the encoders.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

class CSimConfigStore {
public:
    // Factory settings, live and kept.
    CSimConfigStore();

    // The live settings become the kept ones, SCA 1 is selected, and the boot settings switch the
    // supplies when the boot mode is automatic.
    void PowerUp();

    // Typed reads of a live setting (the per-SCA names only through Value).
    bool IsOn(const std::string& name) const;
    long Number(const std::string& name) const;
    const std::string& Value(const std::string& name) const;

    // A name's current value as a readback shows it; empty when the name is unknown.
    std::string Current(const std::string& name) const;

    // Applies "NAME=VALUE;..." all or nothing; on refusal `refused` holds the command that was
    // refused with its ";". A kept write also becomes what a restart restores. Returns the
    // acknowledge code (SimAckCode).
    std::uint8_t Apply(std::string_view text, bool bKeep, std::string& refused);

    // Answers "NAME=?;..." (an SCA number given selects the SCA for the names after it): the
    // acknowledge code and, when it is OK, the readback text in `reply`; otherwise `reply` holds
    // the refused command with its ";".
    std::uint8_t Readback(std::string_view text, std::string& reply);

private:
    std::map<std::string, std::string> m_live;
    std::map<std::string, std::string> m_kept;
    int m_nScaIndex = 1;
};
