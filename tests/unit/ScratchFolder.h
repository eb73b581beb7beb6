/*
 * Owns a directory for the life of one object and offers byte-exact helpers to fill and read
 * files, so paths from Path() and Write() hold only until the object is destroyed.
 */
#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it afterwards.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

class CScratchFolder {
public:
    CScratchFolder() {
        static std::atomic<int> s_nNext{0};
        m_path = std::filesystem::temp_directory_path() /
                 ("qmd416-test-" + std::to_string(::getpid()) + "-" + std::to_string(s_nNext++));
        // Process ids come round again, so a folder left under this name by an earlier run is
        // cleared first.
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~CScratchFolder() {
        std::error_code ec;
        // The error_code form keeps a failed delete from throwing out of the destructor, which
        // would end the process.
        std::filesystem::remove_all(m_path, ec);
    }
    CScratchFolder(const CScratchFolder&) = delete;
    CScratchFolder& operator=(const CScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

    // Writes `bytes` exactly as given and returns the file's full path.
    std::string Write(const std::string& name, std::string_view bytes) const {
        const std::filesystem::path file = m_path / name;
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file.string();
    }

    static std::string Read(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path m_path;
};
