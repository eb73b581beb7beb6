#include "Platform/Folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

std::string g_strChosenReportFolder;

QSettings Profile() {
    // The same file as the communication settings: Halvex/QMD416.ini in the profile folder.
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Halvex"),
                     QStringLiteral("QMD416"));
}

std::string Encode(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

} // namespace

std::string ProfilePath() {
    return Encode(Profile().fileName());
}

std::string GuardProfile() {
    // The profile's folder as the settings object would use it (--profile-dir, XDG_CONFIG_HOME):
    // the name of a settings file of a company no file is kept for, so nothing real is read.
    const QString probe = QSettings(QSettings::IniFormat, QSettings::UserScope,
                                    QStringLiteral(".qmd416-profile-probe"), QStringLiteral("probe"))
                              .fileName();
    const QString folder = QFileInfo(QFileInfo(probe).path()).path();
    for (const QString& file :
         {folder + QStringLiteral("/Halvex/QMD416.ini"), folder + QStringLiteral("/Halvex.ini")}) {
        const std::string path = Encode(file);
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            // No file can be under /dev/null: reads find nothing, saves fail quietly.
            QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("/dev/null"));
            return path;
        }
    }
    return {};
}

void SetChosenReportFolder(const std::string& folder) {
    g_strChosenReportFolder = folder;
}

const std::string& ChosenReportFolder() {
    return g_strChosenReportFolder;
}

void LoadChosenReportFolder() {
    if (g_strChosenReportFolder.empty()) {
        g_strChosenReportFolder = Encode(Profile().value(QLatin1String(kReportFolderKey)).toString());
    }
}

void SaveChosenReportFolder(const std::string& folder) {
    g_strChosenReportFolder = folder;
    QSettings profile = Profile();
    profile.setValue(QLatin1String(kReportFolderKey), QFile::decodeName(folder.c_str()));
    profile.sync();
}

HistoryProfile LoadHistoryProfile() {
    const QSettings profile = Profile();
    HistoryProfile history;
    const QString enabled = profile.value(QLatin1String(kHistoryEnabledKey)).toString().trimmed().toLower();
    history.bEnabled = enabled == QLatin1String("true") || enabled == QLatin1String("1");
    bool bNumber = false;
    const int days = profile.value(QLatin1String(kHistoryDaysKey)).toString().trimmed().toInt(&bNumber);
    if (bNumber && days >= 1 && days <= kMaxHistoryDays) {
        history.nDays = days;
    }
    return history;
}

std::string DefaultHistoryFolder() {
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty()) {
        data = QDir::homePath() + QStringLiteral("/.local/share");
    }
    return Encode(data + QStringLiteral("/Halvex/QMD416 History"));
}

bool IsWritableFolder(const std::string& folder) {
    if (folder.empty()) {
        return false;
    }
    // Trying is the only sure answer: permissions, ACLs, a read-only mount, a removed folder and
    // root (for whom access() says yes to everything) all show in whether a file can be made.
    std::string probe = folder + "/.qmd416-probe-XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

std::string FallbackReportFolder() {
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty()) {
        documents = QDir::homePath() + QStringLiteral("/Documents");
    }
    return Encode(documents + QLatin1Char('/') + QLatin1String(kReportFolderName));
}

std::string ReportFolder(const std::string& programFolder) {
    if (!g_strChosenReportFolder.empty()) {
        return g_strChosenReportFolder;
    }
    if (IsWritableFolder(programFolder)) {
        return programFolder;
    }
    const std::string fallback = FallbackReportFolder();
    // Created on first use; a failure shows when the report cannot be written there.
    QDir().mkpath(QFile::decodeName(fallback.c_str()));
    return fallback;
}

std::string CaptureFolder(const std::string& programFolder) {
    return IsWritableFolder(".") ? std::string() : ReportFolder(programFolder);
}

std::string DefaultConfigurationPath(const std::string& programFolder) {
    const std::string local = programFolder + "/QMD416.cfg";
    std::error_code ec;
    if (programFolder.empty() || std::filesystem::is_regular_file(local, ec)) {
        return programFolder.empty() ? std::string() : local;
    }
    // The installed tree first (bin/../share/qmd416, whatever the prefix), then the XDG data dirs.
    const std::string beside = programFolder + "/../share/qmd416/QMD416.cfg";
    if (std::filesystem::is_regular_file(beside, ec)) {
        return std::filesystem::weakly_canonical(beside, ec).string();
    }
    const QString installed =
        QStandardPaths::locate(QStandardPaths::GenericDataLocation, QStringLiteral("qmd416/QMD416.cfg"));
    return installed.isEmpty() ? local : Encode(installed);
}

std::string ConfigurationFolder(const std::string& programFolder) {
    const std::string path = DefaultConfigurationPath(programFolder);
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? programFolder : path.substr(0, slash == 0 ? 1 : slash);
}

} // namespace Platform
