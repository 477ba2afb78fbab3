#include "WorkingCopy.h"

#include "ErrorInfo.h"
#include "Handles.h"

#include <sodium.h>
#include <sqlite3.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace engine {

namespace {

constexpr const char *copyError = "Cannot make a working copy of the database";

DBIResult copyFailure(const std::string &folder, const std::string &reason)
{
    return fail(DBIERR_DBOPEN, copyError, {"Folder: " + folder, reason});
}

// $XDG_DATA_HOME, else ~/.local/share; empty when neither is known. A
// relative XDG_DATA_HOME is ignored, as the XDG rules ask.
std::string dataHome()
{
    const char *xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/share";
    return {};
}

// "file:" URI of path opened as immutable; path is absolute or starts with "./".
std::string immutableUri(const std::string &path)
{
    std::string uri = "file:";
    char hex[4];
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-_.~", c)) {
            uri += char(c);
        } else {
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            uri += hex;
        }
    }
    return uri + "?immutable=1";
}

// The copy's folder name: a hash of the data folder's real path.
std::string folderKey(const std::string &realFolder)
{
    unsigned char digest[crypto_generichash_BYTES_MIN];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char *>(realFolder.data()),
                       realFolder.size(), nullptr, 0);
    std::string key;
    char hex[3];
    for (unsigned char byte : digest) {
        std::snprintf(hex, sizeof hex, "%02x", byte);
        key += hex;
    }
    return key;
}

// Makes folder and its missing parents, private to the user; errno on failure.
bool makeFolders(const std::string &folder)
{
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
    }
    struct stat st;
    if (stat(folder.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

// Which file the data folder's database is, and which version of it: a
// teacher who rebuilds it gives it a new inode, size or modification time.
std::string fingerprint(const std::string &realPath, const struct stat &st)
{
    return realPath + '\n' + std::to_string(st.st_dev) + ' ' + std::to_string(st.st_ino) + ' '
           + std::to_string(st.st_size) + ' ' + std::to_string(st.st_mtim.tv_sec) + '.'
           + std::to_string(st.st_mtim.tv_nsec) + '\n';
}

std::string readSmallFile(const std::string &path)
{
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 && text.size() < 65536)
        text.append(buffer, size_t(n));
    close(fd);
    return text;
}

// Writes text to path through a temporary file renamed over it; errno on failure.
bool writeSmallFile(const std::string &path, const std::string &text)
{
    std::string temp = path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return false;
    int error = 0;
    const ssize_t written = write(fd, text.data(), text.size());
    if (written != ssize_t(text.size()))
        error = written < 0 ? errno : ENOSPC; // a short write sets no error of its own
    else if (fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && !error)
        error = errno;
    if (!error && rename(temp.c_str(), path.c_str()) != 0)
        error = errno;
    if (!error)
        return true;
    unlink(temp.c_str());
    errno = error;
    return false;
}

// Copies every page of from into the database file target, in one
// transaction of target's: a running program that has target open waits
// for it or sees the copy whole. SQLite's message on failure.
bool copyPages(sqlite3 *from, const std::string &target, std::string &reason)
{
    sqlite3 *raw = nullptr;
    int rc = sqlite3_open_v2(target.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    SqlitePtr to(raw);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(raw, busyTimeoutMs);
        sqlite3_backup *backup = sqlite3_backup_init(raw, "main", from, "main");
        if (backup) {
            sqlite3_backup_step(backup, -1);
            rc = sqlite3_backup_finish(backup);
        } else {
            rc = sqlite3_errcode(raw);
        }
    }
    if (rc == SQLITE_OK)
        return true;
    reason = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return false;
}

} // namespace

bool userCanWrite(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) != 0
           && access(path.c_str(), S_ISDIR(st.st_mode) ? W_OK | X_OK : W_OK) == 0;
}

DBIResult userFolder(const std::string &folderDatabase, std::string &userFolder)
{
    const std::string folder = folderDatabase.substr(0, folderDatabase.rfind('/') + 1);
    const std::string home = dataHome();
    if (home.empty())
        return copyFailure("$XDG_DATA_HOME/sqltrainer", "There is no home folder (neither XDG_DATA_HOME nor HOME is set)");
    char real[PATH_MAX];
    if (!realpath(folder.c_str(), real))
        return copyFailure(folder, std::strerror(errno));
    userFolder = home + "/sqltrainer/" + folderKey(real);
    if (!makeFolders(userFolder))
        return copyFailure(userFolder, std::strerror(errno));
    return DBIERR_NONE;
}

DBIResult writableDatabase(const std::string &folderDatabase, std::string &path)
{
    path = folderDatabase;
    const std::string folder = folderDatabase.substr(0, folderDatabase.rfind('/') + 1);
    struct stat st;
    if (stat(folderDatabase.c_str(), &st) != 0 || (userCanWrite(folderDatabase) && userCanWrite(folder)))
        return DBIERR_NONE;

    // Immutable: no lock, journal or WAL index is asked for, so nothing is
    // written, and a database its owner left in WAL mode still reads. Checked
    // before anything is copied: a damaged database gives the engine's error and no copy.
    sqlite3 *raw = nullptr;
    int rc = sqlite3_open_v2(immutableUri(folderDatabase).c_str(), &raw,
                             SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    SqlitePtr from(raw);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(raw, busyTimeoutMs);
        rc = sqlite3_exec(raw, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK)
        return failSqlite(DBIERR_DBOPEN, raw, rc, nullptr, 0, {"File: " + folderDatabase});

    std::string copyFolder;
    const DBIResult made = userFolder(folderDatabase, copyFolder);
    if (made != DBIERR_NONE)
        return made;
    char real[PATH_MAX];
    if (!realpath(folder.c_str(), real))
        return copyFailure(folder, std::strerror(errno));
    const std::string copy = copyFolder + "/training.sqlite";
    const std::string stampPath = copyFolder + "/installed";
    const std::string stamp = fingerprint(std::string(real) + "/" + folderDatabase.substr(folder.size()), st);
    path = copy;

    std::string reason;
    if (access(copy.c_str(), F_OK) == 0) {
        if (readSmallFile(stampPath) == stamp)
            return DBIERR_NONE;
        // The data folder's database was replaced: its pages replace the copy's.
        if (!copyPages(from.get(), copy, reason))
            return copyFailure(copyFolder, reason);
        if (!writeSmallFile(stampPath, stamp))
            return copyFailure(copyFolder, std::strerror(errno));
        return DBIERR_NONE;
    }

    // Made whole beside its place and then linked in, so that no half-made
    // copy is ever seen and one that another running program made meanwhile
    // is kept. The stamp comes first: a copy in place always has one.
    std::string temp = copy + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return copyFailure(copyFolder, std::strerror(errno));
    close(fd);
    bool ok = copyPages(from.get(), temp, reason);
    if (ok && !writeSmallFile(stampPath, stamp)) {
        ok = false;
        reason = std::strerror(errno);
    }
    if (ok && link(temp.c_str(), copy.c_str()) != 0 && errno != EEXIST) {
        ok = false;
        reason = std::strerror(errno);
    }
    unlink(temp.c_str());
    // SQLite's journal of the copy, should it have been left behind.
    unlink((temp + "-journal").c_str());
    return ok ? DBIERR_NONE : copyFailure(copyFolder, reason);
}

} // namespace engine
