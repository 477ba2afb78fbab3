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
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace engine {

namespace {

constexpr const char *copyError = "Cannot make a working copy of the database";
// Beside the copy: where each copy kept at a renewal is, until the user is told.
constexpr const char *renewedSuffix = "-renewed";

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

// Which file the data folder's database is: a reinstall or a teacher's
// rebuild gives it a new inode, size or modification time.
std::string identity(const std::string &realPath, const struct stat &st)
{
    return realPath + '\n' + std::to_string(st.st_dev) + ' ' + std::to_string(st.st_ino) + ' '
           + std::to_string(st.st_size) + ' ' + std::to_string(st.st_mtim.tv_sec) + '.'
           + std::to_string(st.st_mtim.tv_nsec) + '\n';
}

// What the file holds: its bytes' digest, as a line of the stamp; empty
// with errno set when it cannot be read.
std::string contentLine(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES);
    unsigned char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        crypto_generichash_update(&state, buffer, size_t(n));
    const int error = errno;
    close(fd);
    if (n < 0) {
        errno = error;
        return {};
    }
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash_final(&state, digest, sizeof digest);
    std::string line = "content ";
    char hex[3];
    for (unsigned char byte : digest) {
        std::snprintf(hex, sizeof hex, "%02x", byte);
        line += hex;
    }
    return line + '\n';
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

// Copies every page of from into the database file target. SQLite's
// message on failure.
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

// Makes place a copy of from's pages, whole or not at all: built beside it
// and then linked in, so that no half-made file is ever seen. False with
// errno EEXIST when place exists (it is kept), with reason set otherwise.
bool copyToNewFile(sqlite3 *from, const std::string &place, std::string &reason)
{
    std::string temp = place + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    close(fd);
    bool ok = copyPages(from, temp, reason);
    int error = 0;
    if (ok && link(temp.c_str(), place.c_str()) != 0) {
        ok = false;
        error = errno;
        reason = std::strerror(error);
    }
    unlink(temp.c_str());
    // SQLite's journal of the copy, should it have been left behind.
    unlink((temp + "-journal").c_str());
    errno = error;
    return ok;
}

// Keeps the working copy copy, as it is now, beside it under a name of its
// own that no later renewal takes: the date and time, and a number when
// that is taken. The kept file's path, or empty with reason set.
std::string keepPrevious(const std::string &copy, std::string &reason)
{
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(copy.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    SqlitePtr current(raw);
    if (rc != SQLITE_OK) {
        reason = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        return {};
    }
    sqlite3_busy_timeout(raw, busyTimeoutMs);
    const time_t now = time(nullptr);
    struct tm local;
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", localtime_r(&now, &local));
    const std::string base = copy.substr(0, copy.size() - std::strlen(".sqlite")) + "-" + stamp;
    for (int n = 1;; ++n) {
        const std::string place = base + (n > 1 ? "-" + std::to_string(n) : std::string()) + ".sqlite";
        if (copyToNewFile(raw, place, reason))
            return place;
        if (errno != EEXIST)
            return {};
    }
}

int pageSize(sqlite3 *db)
{
    sqlite3_stmt *raw = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &raw, nullptr);
    const int size = sqlite3_step(raw) == SQLITE_ROW ? sqlite3_column_int(raw, 0) : 0;
    sqlite3_finalize(raw);
    return size;
}

// Keeps the working copy copy (see keepPrevious), then gives it from's
// pages, in one transaction of the copy's: a program running on it sees
// either database whole. The copy is locked for writing from before it is
// kept until it is replaced, so nothing such a program writes is lost. The
// kept file's path, or empty with reason set and the copy as it was.
std::string renewCopy(sqlite3 *from, const std::string &copy, std::string &reason)
{
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(copy.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    SqlitePtr to(raw);
    if (rc != SQLITE_OK) {
        reason = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        return {};
    }
    sqlite3_busy_timeout(raw, busyTimeoutMs);
    // A copy in WAL mode takes no pages of another size (a teacher's own
    // database keeps its page size). Leaving WAL needs the copy to itself,
    // and other programs wait for the folder's lock meanwhile, so the copy is
    // kept before the backup starts; the next open switches WAL back on.
    std::string kept;
    const bool resized = pageSize(raw) != pageSize(from);
    if (resized) {
        if (sqlite3_exec(raw, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK) {
            reason = sqlite3_errmsg(raw);
            return {};
        }
        kept = keepPrevious(copy, reason);
        if (kept.empty())
            return {};
    }
    sqlite3_backup *backup = sqlite3_backup_init(raw, "main", from, "main");
    if (!backup) {
        reason = sqlite3_errmsg(raw);
        if (!kept.empty())
            unlink(kept.c_str());
        return {};
    }
    // A step of no pages takes the copy's write lock, held until the backup
    // is finished; readers still read what it holds.
    if (sqlite3_backup_step(backup, 0) == SQLITE_OK) {
        if (!resized)
            kept = keepPrevious(copy, reason);
        if (!kept.empty())
            sqlite3_backup_step(backup, -1);
    }
    // Finished before it is done, the backup leaves the copy untouched.
    if (sqlite3_backup_finish(backup) == SQLITE_OK && !kept.empty())
        return kept;
    if (!kept.empty()) {
        unlink(kept.c_str());
        kept.clear();
    }
    if (reason.empty())
        reason = sqlite3_errmsg(raw);
    return {};
}

// Holds an exclusive lock on a folder while it lives: one program at a time
// decides about the working copy and makes or renews it.
class FolderLock {
public:
    explicit FolderLock(const std::string &folder) : m_fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (m_fd >= 0 && flockRetrying(m_fd) != 0) {
            const int error = errno;
            close(m_fd);
            m_fd = -1;
            errno = error;
        }
    }
    ~FolderLock()
    {
        if (m_fd >= 0)
            close(m_fd); // releases the lock
    }
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;
    bool held() const { return m_fd >= 0; }

private:
    static int flockRetrying(int fd)
    {
        int rc;
        while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        return rc;
    }
    int m_fd;
};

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
    const FolderLock lock(copyFolder);
    if (!lock.held())
        return copyFailure(copyFolder, std::strerror(errno));
    const std::string copy = copyFolder + "/training.sqlite";
    const std::string stampPath = copyFolder + "/installed";
    const std::string file = identity(std::string(real) + "/" + folderDatabase.substr(folder.size()), st);
    path = copy;

    // The stamp names the file the copy was made from and what it held; the
    // digest is taken only when the file is another one.
    const std::string stamp = readSmallFile(stampPath);
    const bool haveCopy = access(copy.c_str(), F_OK) == 0;
    if (haveCopy && stamp.rfind(file, 0) == 0 && stamp.size() > file.size())
        return DBIERR_NONE;
    const std::string content = contentLine(folderDatabase);
    if (content.empty())
        return copyFailure(copyFolder, std::strerror(errno));
    std::string reason;
    if (haveCopy) {
        // The same bytes put in place again (a reinstall), or a stamp from
        // before digests that still names this very file: the copy stays.
        const bool sameContent = stamp.size() > content.size()
            && stamp.compare(stamp.size() - content.size(), content.size(), content) == 0;
        if (sameContent || stamp == file) {
            if (!writeSmallFile(stampPath, file + content))
                return copyFailure(copyFolder, std::strerror(errno));
            return DBIERR_NONE;
        }
        // Another database: the student's copy is kept, then replaced. Where
        // it is kept waits to be told, also past the end of this run.
        const std::string kept = renewCopy(from.get(), copy, reason);
        if (kept.empty())
            return copyFailure(copyFolder, reason);
        const std::string renewedPath = copy + renewedSuffix;
        if (!writeSmallFile(renewedPath, readSmallFile(renewedPath) + kept + '\n')
            || !writeSmallFile(stampPath, file + content))
            return copyFailure(copyFolder, std::strerror(errno));
        return DBIERR_NONE;
    }

    // The stamp comes first: a copy in place always has one.
    if (!writeSmallFile(stampPath, file + content))
        return copyFailure(copyFolder, std::strerror(errno));
    if (!copyToNewFile(from.get(), copy, reason) && errno != EEXIST)
        return copyFailure(copyFolder, reason);
    return DBIERR_NONE;
}

void takeRenewalNotice(const std::string &copy, DBIErrInfo *info)
{
    fillNotice(info, DBIERR_NONE, {}, {});
    const std::string folder = copy.substr(0, copy.rfind('/'));
    const std::string renewedPath = copy + renewedSuffix;
    if (access(renewedPath.c_str(), F_OK) != 0)
        return;
    const FolderLock lock(folder);
    const std::string kept = readSmallFile(renewedPath);
    if (!lock.held() || kept.empty() || unlink(renewedPath.c_str()) != 0)
        return;
    // One line for each renewal not yet told: the first holds the student's own work.
    const size_t firstEnd = kept.find('\n');
    std::vector<std::string> entries{
        "Your previous copy, with your own tables and changes, is kept as " + kept.substr(0, firstEnd)};
    std::string later = kept.substr(firstEnd + 1);
    if (!later.empty()) {
        later.pop_back();
        for (char &c : later)
            if (c == '\n')
                c = ',';
        entries.push_back("Copies kept at later renewals: " + later);
    }
    entries.push_back("The statement runs on the new copy");
    fillNotice(info, DBIERR_COPYRENEWED, describe(DBIERR_COPYRENEWED), entries);
}

} // namespace engine
