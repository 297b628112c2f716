#include "announcement.h"

#include <QByteArray>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(const QString &what)
{
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

QString Announcement::directory()
{
    // Qt's runtime directory: $XDG_RUNTIME_DIR when it is the user's own, otherwise a private
    // directory in the temporary one. Talven's port list looks in the same place.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QString() : runtime + QStringLiteral("/talven-radiosim");
}

Announcement::~Announcement()
{
    withdraw();
}

bool Announcement::announce(const QString &devicePath)
{
    const QString dir = directory();
    if (dir.isEmpty()) {
        m_error = QStringLiteral("no runtime directory");
        return false;
    }
    const QByteArray dirName = dir.toLocal8Bit();
    if (::mkdir(dirName.constData(), 0700) != 0 && errno != EEXIST) {
        m_error = systemError(QStringLiteral("cannot make %1").arg(dir));
        return false;
    }
    // Written under a name Talven skips and locked before it is renamed into place, so that Talven
    // never finds the file unlocked or empty while this process lives.
    const QString pid = QString::number(::getpid());
    const QByteArray draft = (dir + QStringLiteral("/.") + pid).toLocal8Bit();
    const QByteArray placed = (dir + QLatin1Char('/') + pid).toLocal8Bit();
    const int fd = ::open(draft.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_error = systemError(QStringLiteral("cannot write in %1").arg(dir));
        return false;
    }
    const QByteArray text = devicePath.toLocal8Bit() + '\n';
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::write(fd, text.constData(), size_t(text.size())) != text.size() ||
        ::rename(draft.constData(), placed.constData()) != 0) {
        m_error = systemError(QStringLiteral("cannot write in %1").arg(dir));
        ::unlink(draft.constData());
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_filePath = QString::fromLocal8Bit(placed);
    return true;
}

void Announcement::withdraw()
{
    if (m_fd < 0)
        return;
    // Removed while still locked: Talven sees the file live or not at all.
    ::unlink(m_filePath.toLocal8Bit().constData());
    ::close(m_fd);
    m_fd = -1;
    m_filePath.clear();
}
