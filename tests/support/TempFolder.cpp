/*
 * Ties a folder's lifetime to a QTemporaryDir and moves whole files in binary mode, so that no
 * line ending is translated.
 */
#include "TempFolder.h"

#include <QDir>
#include <QTemporaryDir>

#include <fstream>
#include <iterator>

// m_path is taken from m_dir, so m_dir must stay declared first in the class.
CTempFolder::CTempFolder(const std::string& name)
    : m_dir(
          std::make_unique<QTemporaryDir>(QDir::tempPath() + "/" + QString::fromStdString(name) + "-XXXXXX")),
      m_path(m_dir->path().toStdString()) {}

// Defined here, where QTemporaryDir is complete, as unique_ptr needs the full type to delete it.
CTempFolder::~CTempFolder() = default;

bool CTempFolder::IsValid() const {
    return m_dir->isValid();
}

std::string CTempFolder::Write(const std::string& name, std::string_view bytes) const {
    const std::filesystem::path file = m_path / name;
    qmd416test::WriteFile(file, bytes);
    return file.string();
}

std::string CTempFolder::Read(const std::filesystem::path& file) {
    return qmd416test::ReadFile(file);
}

namespace qmd416test {

// An existing file is truncated first.
void WriteFile(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace qmd416test
