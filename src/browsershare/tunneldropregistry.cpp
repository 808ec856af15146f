/*
 * Carries the server's tunnel drops across restarts by mirroring them to a JSON file and reading
 * it back at launch. Saving takes a snapshot of the server's table, so a drop must be in the table
 * before saveTunnelDrops is called. Loading goes the other way: parseEntry checks each entry's
 * form, the file on disk is checked next, and the survivors enter the table before the record is
 * rewritten. The disk work in both directions is done relative to one folder descriptor from
 * openPrivateFolder, so replacing the folder's path midway does not redirect it.
 */
#include "browsershare/tunneldropregistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRegularExpression>
#include <QVariant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <map>
#include <vector>

#include "browsershare/browserdropserver.h"
#include "browsershare/dropid.h"
#include "platform/asyncsocket_posix.h"
#include "platform/clock.h"

namespace flicklet {
namespace {

using asyncsocket::UniqueFd;

const char kDropsFileName[] = "drops.json";
// Latest expiry accepted: the end of year 9999, well inside QDateTime's range.
constexpr qint64 kMaxExpSeconds = 253402300799;

// The search finds a match anywhere in the text, so each pattern has to bring its own ^ and $.
bool matches(const char* pattern, const QString& text) {
  return QRegularExpression(QString::fromLatin1(pattern)).match(text).hasMatch();
}

// A JSON number with a whole value that fits a signed 64-bit integer; the
// range is checked before any conversion of a double.
std::optional<qint64> wholeNumber(const QJsonValue& value) {
  if (!value.isDouble()) {
    return std::nullopt;
  }
  // An integer Qt holds in 64 bits is taken exactly; by way of a double, 9007199254740993 would
  // come back as 9007199254740992.
  const QVariant variant = value.toVariant();
  if (variant.typeId() == QMetaType::LongLong) {
    return variant.toLongLong();
  }
  const double d = value.toDouble();
  // 2^63 is exact as a double; every double below it converts without overflow.
  constexpr double kTwo63 = 9223372036854775808.0;
  // Refuses 2.5 for its fraction and 1e19 for its size; casting the latter to qint64 would be
  // undefined.
  if (!std::isfinite(d) || d != std::trunc(d) || d < -kTwo63 || d >= kTwo63) {
    return std::nullopt;
  }
  return static_cast<qint64>(d);
}

// The tunnel folder, opened without following a symlink, after making sure
// it is a folder of this user that no one else can enter.
UniqueFd openPrivateFolder(const QString& folder) {
  if (!EncryptedDrops::ensurePrivateFolder(folder)) {
    return UniqueFd();
  }
  UniqueFd fd(::open(QFile::encodeName(folder).constData(),
                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  // Checked again on the open descriptor, because the path could have been changed since
  // ensurePrivateFolder looked at it. The mask refuses any group or other permission: 0700 passes,
  // while 0750 leaves 050.
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    return UniqueFd();
  }
  return fd;
}

// Gives nothing for a missing file, a symlink, anything but a regular file, or one above the size
// limit, so the allocation below is bounded.
std::optional<QByteArray> readDropsFile(int folder) {
  const UniqueFd fd(::openat(folder, kDropsFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size > TunnelDropRegistry::kMaxDropsFileBytes) {
    return std::nullopt;
  }
  QByteArray bytes(static_cast<qsizetype>(st.st_size), Qt::Uninitialized);
  qsizetype got = 0;
  // read may return less than asked, so it is repeated until the size seen by fstat is reached.
  // Bytes appended after that are not read.
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, static_cast<size_t>(bytes.size() - got));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return std::nullopt;
    }
    if (n == 0) {
      break;
    }
    got += n;
  }
  // The buffer starts uninitialized; if the file shrank meanwhile, this cuts off the part that was
  // never filled.
  bytes.truncate(got);
  return bytes;
}

// Writes a new file beside drops.json, flushes it and renames it over
// drops.json; the rename replaces a symlink there rather than following it.
bool writeDropsFile(int folder, const QByteArray& bytes) {
  // The random name together with O_EXCL means that an existing file is never opened or
  // overwritten; a clash just fails the save.
  const QByteArray temporary = QByteArray(".drops.json.") + randomDropID(10).toLatin1();
  const UniqueFd fd(::openat(folder, temporary.constData(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    return false;
  }
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::write(fd.get(), bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // A write of 0 bytes counts as a failure too, since retrying it could loop forever.
    if (n <= 0) {
      ::unlinkat(folder, temporary.constData(), 0);
      return false;
    }
    done += n;
  }
  // Flushed before the rename, so that after a crash drops.json does not name a file whose
  // contents never reached the disk. On failure the old drops.json stays as it was.
  if (::fsync(fd.get()) != 0 ||
      ::renameat(folder, temporary.constData(), folder, kDropsFileName) != 0) {
    ::unlinkat(folder, temporary.constData(), 0);
    return false;
  }
  return true;
}

}  // namespace

TunnelDropRegistry::TunnelDropRegistry(BrowserDropServer& server, Clock& clock,
                                       QString tunnelFolder)
    : m_server(server), m_clock(clock), m_folder(std::move(tunnelFolder)) {
  // The saver captures this object, which is why the destructor has to replace it with an empty
  // one.
  m_server.setTunnelDropsSaver([this] { saveTunnelDrops(); });
}

TunnelDropRegistry::~TunnelDropRegistry() {
  m_server.setTunnelDropsSaver({});
}

QString TunnelDropRegistry::dropsFilePath() const {
  return QDir(m_folder).filePath(QString::fromLatin1(kDropsFileName));
}

// The drop is inserted first because the save reads the table. A failed save is not reported: the
// link works for this run but may not survive a restart.
std::optional<QString> TunnelDropRegistry::registerTunnelDrop(const EncryptedDrop& encrypted) {
  Drop drop;
  drop.fileURL = encrypted.ciphertextURL;
  drop.name = encrypted.encName;
  drop.type = encrypted.type;
  drop.size = encrypted.size;
  drop.expires = m_clock.now().addSecs(static_cast<qint64>(BrowserDropServer::tunnelTTL));
  drop.isTunnel = true;
  const QString id = m_server.insertDropWithNewID(std::move(drop));
  saveTunnelDrops();
  m_server.scheduleExpiry(BrowserDropServer::tunnelTTL);
  return id;
}

// Stores the bare file name, which parseEntry joins to the folder again, and the expiry in whole
// seconds, so any fraction of a second is lost.
QByteArray TunnelDropRegistry::serialize(const std::vector<Drop>& tunnelDrops) {
  QJsonArray array;
  for (const Drop& drop : tunnelDrops) {
    array.append(QJsonObject{
        {QStringLiteral("id"), drop.id},
        {QStringLiteral("name"), drop.name},
        {QStringLiteral("type"), drop.type},
        {QStringLiteral("size"), drop.size},
        {QStringLiteral("exp"), drop.expires.toSecsSinceEpoch()},
        {QStringLiteral("file"), QFileInfo(drop.fileURL).fileName()},
    });
  }
  return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

void TunnelDropRegistry::saveTunnelDrops() {
  std::lock_guard lock(m_saveLock);
  // A separate copy, so removing the other drops from it leaves the server's table alone.
  std::vector<Drop> tunnelDrops = m_server.drops();
  std::erase_if(tunnelDrops, [](const Drop& drop) { return !drop.isTunnel; });
  if (m_afterSnapshot) {
    m_afterSnapshot();
  }
  // Without a private folder nothing is written and the caller is not told. With no tunnel drops
  // left, an empty array is written, which clears the old entries.
  const UniqueFd folder = openPrivateFolder(m_folder);
  if (folder.valid()) {
    writeDropsFile(folder.get(), serialize(tunnelDrops));
  }
}

std::optional<Drop> TunnelDropRegistry::parseEntry(const QJsonObject& object,
                                                   const QString& tunnelFolder) {
  // A missing member reads as undefined and fails the type checks below just like one of the wrong
  // type.
  const QJsonValue id = object.value(QStringLiteral("id"));
  const QJsonValue name = object.value(QStringLiteral("name"));
  const QJsonValue type = object.value(QStringLiteral("type"));
  const std::optional<qint64> size = wholeNumber(object.value(QStringLiteral("size")));
  const std::optional<qint64> exp = wholeNumber(object.value(QStringLiteral("exp")));
  const QJsonValue file = object.value(QStringLiteral("file"));
  if (!id.isString() || !name.isString() || !type.isString() || !size || !exp || !file.isString()) {
    return std::nullopt;
  }
  // The values reach file names and relay headers: only their own shapes.
  if (!matches("^[A-HJ-NP-Z2-9]{7}$", id.toString()) ||
      !matches("^[A-Za-z0-9_-]{1,1024}$", name.toString()) ||
      !matches("^[A-Za-z0-9_.+-]{1,127}/[A-Za-z0-9_.+-]{1,127}$", type.toString()) ||
      !matches("^fltun-[A-HJ-NP-Z2-9]{12}\\.bin$", file.toString()) || *size < 0 || *exp < 0 ||
      *exp > kMaxExpSeconds) {
    return std::nullopt;
  }
  Drop drop;
  drop.id = id.toString();
  // The accepted file pattern has no slash, so the joined path stays directly inside the folder.
  drop.fileURL = QDir(tunnelFolder).filePath(file.toString());
  drop.name = name.toString();
  drop.type = type.toString();
  drop.size = *size;
  drop.expires = QDateTime::fromSecsSinceEpoch(*exp, Qt::UTC);
  drop.isTunnel = true;
  return drop;
}

// A file that is unreadable or malformed as a whole ends the load with the table, the record and
// the ciphertext files untouched; a single bad entry is only skipped.
bool TunnelDropRegistry::loadTunnelDrops() {
  const UniqueFd folder = openPrivateFolder(m_folder);
  if (!folder.valid()) {
    return false;
  }
  const std::optional<QByteArray> bytes = readDropsFile(folder.get());
  if (!bytes) {
    return false;
  }
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
  if (error.error != QJsonParseError::NoError || !document.isArray()) {
    return false;
  }
  const QJsonArray array = document.array();
  // A pass of its own, before anything is deleted: otherwise a bad element late in the array would
  // end the load after earlier expired files were already gone.
  for (const QJsonValue value : array) {
    if (!value.isObject()) {
      return false;
    }
  }

  const QDateTime now = m_clock.now();
  std::map<QString, Drop> restored;
  for (const QJsonValue value : array) {
    std::optional<Drop> drop = parseEntry(value.toObject(), m_folder);
    if (!drop) {
      continue;
    }
    // Only the bare name is used, looked up in the open folder rather than through the full path.
    const QByteArray file = QFile::encodeName(QFileInfo(drop->fileURL).fileName());
    struct stat st {};
    if (::fstatat(folder.get(), file.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;  // missing: nothing to delete
    }
    if (!S_ISREG(st.st_mode)) {
      continue;  // a symlink or anything else is neither served nor touched
    }
    // A drop whose expiry equals the current time already counts as expired.
    if (drop->expires <= now) {
      ::unlinkat(folder.get(), file.constData(), 0);
      continue;
    }
    const QString id = drop->id;
    // When two entries share an id, the later one in the file wins.
    restored[id] = std::move(*drop);
  }

  std::vector<Drop> drops;
  drops.reserve(restored.size());
  for (auto& [id, drop] : restored) {
    drops.push_back(std::move(drop));
  }
  const bool any = !drops.empty();
  m_server.storeDrops(std::move(drops));
  // Comes after storeDrops because it records the table. It also removes the skipped and expired
  // entries from the file, and runs even when nothing was restored.
  saveTunnelDrops();
  if (any) {
    m_server.scheduleExpiry(BrowserDropServer::tunnelTTL);
  }
  return any;
}

}  // namespace flicklet
