// The whole-file writer and the alarm profile save on it, against everything that can stand at the
// name: a file is replaced keeping its mode, a link's file is replaced and the link stays, a pipe
// or device takes the bytes in place or the write is refused, and nothing that is not a regular
// file is ever removed or replaced. Refusals name the user's file, never a temporary one.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>

#include "Files/AlarmProfile.h"
#include "Files/AtomicFile.h"
#include "support/StandsAtName.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using qmd416test::AtName;

namespace {

mode_t ModeOf(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

mode_t CreationMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

struct Writer {
    const char* name;
    std::function<bool(const std::string& path, std::string& error)> write;
    // What a written file (or a pipe's reader) holds afterwards.
    std::function<bool(const std::string& bytes)> wrote;
    bool bPipesAndDevices; // false: a writer that reads the file first refuses them
};

const Writer kWriters[] = {
    {"CAtomicFile::Write",
     [](const std::string& path, std::string& error) {
         return CAtomicFile::Write(path, "new text\n", error);
     },
     [](const std::string& bytes) { return bytes == "new text\n"; }, true},
    {"CAlarmProfile::Save",
     [](const std::string& path, std::string& error) {
         AlarmLimits limits;
         limits.dHeatSinkTempMaxC = 58;
         return CAlarmProfile::Save(path, limits, error);
     },
     [](const std::string& bytes) { return bytes.find("HeatSinkTempMaxC=58") != std::string::npos; }, false},
};

enum class Outcome { Written, Refused, WrittenByWriter }; // the last: by kWriters[].bPipesAndDevices

TEST(AtomicFile, WhatStandsAtTheNameIsReplacedWrittenInPlaceOrRefusedNeverRemoved) {
    const struct Case {
        AtName kind;
        Outcome outcome;
    } cases[] = {
        {AtName::Absent, Outcome::Written},
        {AtName::Regular0600, Outcome::Written},
        {AtName::LinkToFile, Outcome::Written},
        {AtName::DanglingLink, Outcome::Refused},
        {AtName::Fifo, Outcome::Refused},
        {AtName::FifoWithReader, Outcome::WrittenByWriter},
        {AtName::LinkToDevNull, Outcome::WrittenByWriter},
        {AtName::LinkToDevFull, Outcome::Refused},
        {AtName::Device, Outcome::WrittenByWriter},
        {AtName::Folder, Outcome::Refused},
        {AtName::Socket, Outcome::Refused},
    };
    for (const Writer& writer : kWriters) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(writer.name) + ", at the name: " + qmd416test::AtNameLabel(c.kind));
            CTempFolder folder("qmd416-atomic");
            const fs::path path = folder.Path() / "out.ini";
            if (!qmd416test::Plant(c.kind, path)) {
                continue; // a device node needs root
            }
            std::unique_ptr<qmd416test::CPipeReader> pReader;
            if (c.kind == AtName::FifoWithReader) {
                pReader = std::make_unique<qmd416test::CPipeReader>(path);
            }
            std::string error;
            const bool bWritten = writer.write(path.string(), error);
            if (pReader) {
                pReader->Join();
            }
            const bool bExpected = c.outcome == Outcome::Written ||
                                   (c.outcome == Outcome::WrittenByWriter && writer.bPipesAndDevices);
            EXPECT_EQ(bWritten, bExpected) << error;
            if (!bWritten) {
                EXPECT_NE(error.find(path.string()), std::string::npos) << error;
                EXPECT_EQ(error.find(".tmp"), std::string::npos) << error;
            }
            std::string why;
            EXPECT_TRUE(qmd416test::StillPlanted(c.kind, path, why)) << why;
            EXPECT_EQ(qmd416test::Leftovers(folder.Path(), {"out.ini", "out.ini.target"}), "");
            switch (c.kind) {
            case AtName::Absent:
                EXPECT_TRUE(writer.wrote(CTempFolder::Read(path)));
                EXPECT_EQ(ModeOf(path), CreationMode());
                break;
            case AtName::Regular0600:
                EXPECT_TRUE(writer.wrote(CTempFolder::Read(path)));
                EXPECT_EQ(ModeOf(path), 0600u);
                break;
            case AtName::LinkToFile:
                EXPECT_TRUE(writer.wrote(CTempFolder::Read(qmd416test::LinkTarget(path))));
                EXPECT_EQ(ModeOf(qmd416test::LinkTarget(path)), 0640u);
                break;
            case AtName::DanglingLink:
                EXPECT_FALSE(fs::exists(qmd416test::LinkTarget(path))) << "made through the link";
                break;
            case AtName::FifoWithReader:
                EXPECT_EQ(writer.wrote(pReader->Bytes()), writer.bPipesAndDevices) << pReader->Bytes();
                break;
            case AtName::LinkToDevFull:
                EXPECT_TRUE(!writer.bPipesAndDevices || error.find("No space left") != std::string::npos)
                    << error;
                break;
            default:
                break;
            }
        }
    }
    // The devices the links led to are still devices.
    for (const char* device : {"/dev/null", "/dev/full"}) {
        EXPECT_TRUE(fs::is_character_file(device)) << device;
    }
}

// Only root can give a file to someone else; the replacement keeps the file's owner and group.
TEST(AtomicFile, AReplacedFileKeepsItsOwnerWhereThatIsAllowed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a file away needs root";
    }
    CTempFolder folder("qmd416-atomic");
    const std::string path = folder.Write("owned.cfg", "old\n");
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    std::string error;
    ASSERT_TRUE(CAtomicFile::Write(path, "new\n", error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(CTempFolder::Read(path), "new\n");
}

} // namespace
