#include "save_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QStorageInfo>

#include <filesystem>
#include <memory>
#include <system_error>

#include <sys/statvfs.h>
#include <unistd.h>

const QString kDefaultFolderName = QStringLiteral("Korvath客户端");

namespace {

constexpr int kRememberedMaxLength = 259; // units, the terminator included on Windows

std::unique_ptr<QSettings> RememberedSettings() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("Brimlo"), QStringLiteral("Korvath"));
}

// A relative folder would be resolved against whichever folder is current,
// and entering it changes that: the check and the files would go elsewhere.
bool IsAbsoluteFolder(const QString& folder) {
    return std::filesystem::path(QFile::encodeName(folder).toStdString()).is_absolute();
}

bool MakeCurrentFolder(const QString& folder) {
    return !folder.isEmpty() && ::chdir(QFile::encodeName(folder).constData()) == 0;
}

uint64_t AvailableBytes(const QString& path) {
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

bool IsRemovableDevice(const QByteArray& device) {
    // /dev/sda1 -> /sys/block/sda/removable; partitions sit below their disk.
    const QString name = QString::fromLocal8Bit(device).section(QLatin1Char('/'), -1);
    if (name.isEmpty()) {
        return true;
    }
    QDir block(QStringLiteral("/sys/class/block/") + name);
    QString disk = block.canonicalPath();
    if (disk.isEmpty()) {
        return true;
    }
    if (QFile::exists(disk + QStringLiteral("/partition"))) {
        disk = QDir(disk + QStringLiteral("/..")).canonicalPath();
    }
    QFile removable(disk + QStringLiteral("/removable"));
    if (!removable.open(QIODevice::ReadOnly)) {
        return true;
    }
    return removable.readAll().trimmed() != "0";
}

bool IsLocalFixedFileSystem(const QStorageInfo& volume) {
    static const QByteArray kNotLocal[] = {"nfs",   "nfs4",       "cifs",     "smb3",    "smbfs",
                                           "sshfs", "fuse.sshfs", "tmpfs",    "ramfs",   "devtmpfs",
                                           "9p",    "overlay",    "squashfs", "iso9660", "udf"};
    if (!volume.isValid() || !volume.isReady() || volume.isReadOnly()) {
        return false;
    }
    const QByteArray type = volume.fileSystemType();
    for (const QByteArray& excluded : kNotLocal) {
        if (type == excluded) {
            return false;
        }
    }
    const QByteArray device = volume.device();
    return device.startsWith("/dev/") && !IsRemovableDevice(device);
}

} // namespace

bool IsFolderWritable(const QString& folder) {
    QByteArray pattern = QFile::encodeName(folder) + "/dwtestXXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    ::unlink(pattern.constData());
    return true;
}

std::optional<QString> LoadRememberedFolder() {
    const QVariant value = RememberedSettings()->value(QStringLiteral("download"));
    if (value.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    const QString folder = value.toString();
    if (folder.size() >= kRememberedMaxLength || !IsAbsoluteFolder(folder)) {
        return std::nullopt;
    }
    if (!MakeCurrentFolder(folder) || !IsFolderWritable(folder)) {
        return std::nullopt;
    }
    return folder;
}

QString ChooseFolderFrom(const std::vector<FolderCandidate>& candidates, const QString& home) {
    uint64_t best = 0;
    const FolderCandidate* chosen = nullptr;
    for (const FolderCandidate& candidate : candidates) {
        if (candidate.availableBytes > best) {
            best = candidate.availableBytes;
            chosen = &candidate;
        }
    }
    return FolderInPicked(chosen ? chosen->root : home);
}

std::vector<FolderCandidate> LocalFolderCandidates() {
    std::vector<FolderCandidate> candidates;
    const QString home = QDir::homePath();
    candidates.push_back({home, AvailableBytes(home)});
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        const QString root = volume.rootPath();
        if (IsLocalFixedFileSystem(volume) &&
            ::access(QFile::encodeName(root).constData(), W_OK) == 0) {
            candidates.push_back({root, AvailableBytes(root)});
        }
    }
    return candidates;
}

QString ChooseDefaultFolder() {
    return ChooseFolderFrom(LocalFolderCandidates(), QDir::homePath());
}

void ShowFolderError(QWidget* owner, const QString& text) {
    QMessageBox::critical(owner, QStringLiteral("Korvath"), text);
}

bool CommitFolder(const QString& folder, QWidget* owner, const FolderErrorReporter& report) {
    const bool absolute = IsAbsoluteFolder(folder);
    if (absolute) {
        std::error_code ignored;
        std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), ignored);
    }
    if (!absolute || !MakeCurrentFolder(folder) || !IsFolderWritable(folder)) {
        report(owner, QStringLiteral("目录访问失败！"));
        return false;
    }
    const std::unique_ptr<QSettings> settings = RememberedSettings();
    settings->setValue(QStringLiteral("download"), folder);
    settings->sync();
    return true;
}

QString FolderInPicked(const QString& picked) {
    QString folder = picked;
    if (!folder.endsWith(QLatin1Char('/'))) {
        folder += QLatin1Char('/');
    }
    return folder + kDefaultFolderName;
}

QString ExpandHomeFolder(const QString& typed) {
    if (typed == QLatin1String("~") || typed.startsWith(QLatin1String("~/"))) {
        return QDir::homePath() + typed.mid(1);
    }
    return typed;
}

QString BrowseStartFolder(const QString& proposed) {
    const QString expanded = ExpandHomeFolder(proposed);
    if (IsAbsoluteFolder(expanded)) {
        QString folder = QDir::cleanPath(expanded);
        for (QString above = QFileInfo(folder).path(); above != folder;
             above = QFileInfo(folder).path()) {
            folder = above;
            if (QFileInfo(folder).isDir()) {
                return folder;
            }
        }
    }
    return QDir::homePath();
}
