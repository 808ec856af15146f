/*
 * Keeps uploaded blobs in one directory under a byte budget with expiry times, and holds the
 * checks and encoders that go with them. An upload goes from reserve() to a body written at
 * partialPath(), then to commit() or abandon() with the same expected count, which gives the
 * reservation back. load() fills the table from the .json files and belongs before the first
 * reserve(). m_mutex guards m_entries, m_used and m_reserved.
 */
#include "uploads.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace relay {

namespace fs = std::filesystem;

// Padding '=' is refused, and so are '.' and '/', so an id that passes names a file directly in
// the store's directory. The characters are unsigned because std::isalnum is undefined for
// negative values.
bool isBase64Url(const std::string& s, std::size_t maxLen) {
  if (s.empty() || s.size() > maxLen) {
    return false;
  }
  for (unsigned char c : s) {
    if (!std::isalnum(c) && c != '-' && c != '_') {
      return false;
    }
  }
  return true;
}

bool isMimeType(const std::string& s) {
  if (s.empty() || s.size() > 127) {
    return false;
  }
  int slashes = 0;
  for (unsigned char c : s) {
    if (c == '/') {
      ++slashes;
    } else if (!std::isalnum(c) && c != '.' && c != '+' && c != '-' && c != '_') {
      return false;
    }
  }
  return slashes == 1 && s.front() != '/' && s.back() != '/';
}

std::string base64Url(const unsigned char* data, std::size_t len) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < len; ++i) {
    acc = (acc << 8) | data[i];
    bits += 8;
    // For the single byte 0x4D, 0x4D >> 2 = 19 gives 'T'; the two bits left over are shifted up by
    // four to 16, 'Q', so the result is "TQ" without padding.
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 63];
    }
  }
  if (bits > 0) {
    out += kAlphabet[(acc << (6 - bits)) & 63];
  }
  return out;
}

std::string randomBase64Url(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
    throw std::runtime_error("no random bytes");
  }
  return base64Url(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

std::string jsonString(const std::string& s) {
  return nlohmann::json(s).dump();
}

UploadStore::UploadStore(std::string dir, std::uint64_t capacity, std::string prefix)
    : m_dir(std::move(dir)), m_capacity(capacity), m_prefix(std::move(prefix)) {}

// 22 random symbols, after a shard name and "-" when the relay has one.
bool UploadStore::validId(const std::string& id) {
  // The prefix may take at most 31 - 22 = 9 symbols: a longer one makes ids that fail here, and
  // load() deletes files whose id fails.
  return id.size() >= 22 && isBase64Url(id, 31);
}

std::string UploadStore::partialPath(const std::string& id) const {
  return m_dir + "/" + id + ".part";
}
std::string UploadStore::blobPath(const std::string& id) const {
  return m_dir + "/" + id + ".bin";
}

void UploadStore::removeFiles(const std::string& id) const {
  ::unlink((m_dir + "/" + id + ".json").c_str());
  ::unlink(blobPath(id).c_str());
  ::unlink(partialPath(id).c_str());
}

// Meant for one call on an empty store: m_used is added to, not reset, and .part files go even if
// still being written.
void UploadStore::load(std::int64_t now) {
  if (!enabled()) {
    return;
  }
  ::mkdir(m_dir.c_str(), 0700);
  ::chmod(m_dir.c_str(), 0700);
  std::lock_guard lock(m_mutex);
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(m_dir, ec)) {
    const std::string file = item.path().filename().string();
    const auto dot = file.find('.');
    const std::string id = file.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : file.substr(dot);
    if (!validId(id) || ext == ".part") {
      if (item.is_regular_file(ec) && !item.is_symlink(ec)) {
        fs::remove(item.path(), ec);
      }
      continue;
    }
    if (ext != ".json") {
      continue;
    }
    std::ifstream in(item.path());
    const auto doc = nlohmann::json::parse(in, nullptr, false);
    Entry e;
    struct stat st {};
    // is_object() has to come first, since value() throws on other kinds of JSON, the discarded
    // result of a failed parse included. lstat() doesn't follow links, so a linked blob fails
    // S_ISREG.
    const bool ok = doc.is_object() && doc.value("name", nlohmann::json()).is_string() &&
                    doc.value("type", nlohmann::json()).is_string() &&
                    doc.value("exp", nlohmann::json()).is_number_integer() &&
                    ::lstat(blobPath(id).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
      e.name = doc["name"].get<std::string>();
      e.type = doc["type"].get<std::string>();
      e.exp = doc["exp"].get<std::int64_t>();
      e.size = static_cast<std::uint64_t>(st.st_size);
    }
    if (!ok || e.exp <= now || !isBase64Url(e.name, 2048) || !isMimeType(e.type)) {
      removeFiles(id);
      continue;
    }
    m_used += e.size;
    m_entries.emplace(id, std::move(e));
  }
}

std::optional<std::string> UploadStore::reserve(std::uint64_t expected) {
  std::lock_guard lock(m_mutex);
  // A body that fills the store exactly still fits: with capacity 100, 60 used and 30 reserved, 10
  // is admitted and 11 refused.
  if (m_used + m_reserved + expected > m_capacity) {
    return std::nullopt;
  }
  m_reserved += expected;
  return m_prefix + randomBase64Url(16);
}

void UploadStore::abandon(const std::string& id, std::uint64_t expected) {
  ::unlink(partialPath(id).c_str());
  std::lock_guard lock(m_mutex);
  m_reserved -= std::min(m_reserved, expected);
}

// The reservation is given back whatever the result, so abandon() must not follow a false one: it
// would take bytes from another upload's reservation.
bool UploadStore::commit(const std::string& id, Entry entry, std::uint64_t expected) {
  std::unique_lock lock(m_mutex);
  m_reserved -= std::min(m_reserved, expected);
  if (m_used + entry.size > m_capacity) {
    lock.unlock();
    ::unlink(partialPath(id).c_str());
    return false;
  }
  // Counted before the lock is let go, so uploads that reserve or commit during the file work see
  // the room as taken.
  m_used += entry.size;
  lock.unlock();
  const nlohmann::json doc = {{"name", entry.name}, {"type", entry.type}, {"exp", entry.exp}};
  const std::string metaPath = m_dir + "/" + id + ".json";
  // The blob moves first, so metadata is written only for a blob already in place.
  bool ok = ::rename(partialPath(id).c_str(), blobPath(id).c_str()) == 0;
  if (ok) {
    std::ofstream out(metaPath, std::ios::trunc);
    out << doc.dump();
    ok = static_cast<bool>(out);
  }
  lock.lock();
  if (!ok) {
    m_used -= entry.size;
    lock.unlock();
    removeFiles(id);
    return false;
  }
  m_entries[id] = std::move(entry);
  return true;
}

// An expired entry counts as absent even before purgeExpired() has run. The caller gets a copy,
// which outlives the lock.
std::optional<UploadStore::Entry> UploadStore::find(const std::string& id, std::int64_t now) {
  std::lock_guard lock(m_mutex);
  auto it = m_entries.find(id);
  if (it == m_entries.end() || it->second.exp <= now) {
    return std::nullopt;
  }
  return it->second;
}

void UploadStore::purgeExpired(std::int64_t now) {
  std::lock_guard lock(m_mutex);
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    if (it->second.exp <= now) {
      removeFiles(it->first);
      m_used -= std::min(m_used, it->second.size);
      it = m_entries.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace relay
