#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes, and the whole-file reads and writes the tests compare byte for byte.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

class QTemporaryDir;

// On QTemporaryDir, kept out of this header so that the unit tests of the pure layers compile
// without Qt's flags.
class CTempFolder {
public:
    // `name` starts the folder's name, so that a folder left by a crash says whose it was.
    explicit CTempFolder(const std::string& name = "qmd416-test");
    ~CTempFolder();
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    bool IsValid() const;
    const std::filesystem::path& Path() const { return m_path; }

    // Writes `bytes` exactly as given and returns the file's full path.
    std::string Write(const std::string& name, std::string_view bytes) const;
    static std::string Read(const std::filesystem::path& file);

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::filesystem::path m_path;
};

namespace qmd416test {

void WriteFile(const std::filesystem::path& file, std::string_view bytes);
std::string ReadFile(const std::filesystem::path& file);

} // namespace qmd416test
